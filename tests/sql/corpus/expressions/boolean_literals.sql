-- entry: expression
TRUE OR false
