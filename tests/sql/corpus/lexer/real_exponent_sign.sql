-- entry: expression
1E+5
