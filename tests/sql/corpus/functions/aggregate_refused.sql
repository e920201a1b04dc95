-- entry: expression
SUM(x)
