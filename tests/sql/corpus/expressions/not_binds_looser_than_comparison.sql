-- entry: expression
NOT a = b
