-- entry: expression
a < > b
