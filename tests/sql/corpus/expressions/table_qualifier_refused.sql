-- entry: expression
t.a
