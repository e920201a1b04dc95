-- entry: expression
a <= b
