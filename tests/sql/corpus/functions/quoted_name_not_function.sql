-- entry: expression
"ABS"(1)
