-- entry: expression
a /* b
