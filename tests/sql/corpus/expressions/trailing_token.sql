-- entry: expression
a b
