-- entry: expression
2147483648
