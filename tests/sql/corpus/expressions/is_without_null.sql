-- entry: expression
a IS TRUE
