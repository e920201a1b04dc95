-- entry: expression
abs(x)
