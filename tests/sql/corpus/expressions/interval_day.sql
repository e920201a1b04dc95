-- entry: expression
INTERVAL '5' DAY
