-- entry: expression
2147483647
