-- entry: expression
#65
