-- entry: expression
a NOT IN (1)
