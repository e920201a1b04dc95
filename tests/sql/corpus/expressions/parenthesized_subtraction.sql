-- entry: expression
(d1 - d2)
