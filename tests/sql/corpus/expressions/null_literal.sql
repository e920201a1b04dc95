-- entry: expression
Null
