-- entry: expression
x'0F
