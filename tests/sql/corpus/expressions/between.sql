-- entry: expression
a BETWEEN 1 AND 2
