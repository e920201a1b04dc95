-- entry: expression
TRIM(LEADING '0', x)
