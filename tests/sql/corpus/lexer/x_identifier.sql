-- entry: expression
x1
