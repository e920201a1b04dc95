-- entry: expression
a IN (1, 2, 3)
