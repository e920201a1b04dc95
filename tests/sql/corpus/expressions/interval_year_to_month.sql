-- entry: expression
INTERVAL '1-2' YEAR TO MONTH
