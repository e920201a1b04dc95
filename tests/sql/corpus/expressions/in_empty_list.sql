-- entry: expression
a IN ()
