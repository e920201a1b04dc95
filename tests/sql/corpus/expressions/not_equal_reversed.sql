-- entry: expression
a >< b
