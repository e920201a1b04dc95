-- entry: expression
INTERVAL '5' HOUR TO YEAR
