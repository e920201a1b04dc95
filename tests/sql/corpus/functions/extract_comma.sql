-- entry: expression
EXTRACT(YEAR, d)
