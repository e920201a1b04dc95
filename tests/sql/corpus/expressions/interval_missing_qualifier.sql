-- entry: expression
INTERVAL '5'
