-- entry: expression
a IS NOT TRUE
