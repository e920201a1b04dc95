-- entry: expression
INTERVAL '5' YEAR TO DAY
