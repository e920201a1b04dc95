-- entry: expression
EXTRACT(DAYOFYEAR FROM d)
