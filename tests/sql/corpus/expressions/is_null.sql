-- entry: expression
a IS NULL
