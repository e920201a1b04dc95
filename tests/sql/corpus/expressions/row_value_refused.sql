-- entry: expression
(1, 2)
