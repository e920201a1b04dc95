-- entry: expression
a NOT BETWEEN 1 AND 2
