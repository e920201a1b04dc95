-- entry: expression
"ABS"
