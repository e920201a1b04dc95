-- entry: expression
a IS NOT NULL
