-- entry: expression
NOT a AND b
