-- entry: expression
X'0F'
