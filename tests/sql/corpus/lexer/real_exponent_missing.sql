-- entry: expression
12e
