-- entry: expression
TRIM(x)
