-- entry: expression
5.
