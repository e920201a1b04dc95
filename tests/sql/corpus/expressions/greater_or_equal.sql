-- entry: expression
a >= b
