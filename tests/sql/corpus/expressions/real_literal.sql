-- entry: expression
12.5e-3
