-- entry: expression
a - b - c
