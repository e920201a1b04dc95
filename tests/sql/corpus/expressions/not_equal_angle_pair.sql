-- entry: expression
a <> b
