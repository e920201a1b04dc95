-- entry: expression
#256
