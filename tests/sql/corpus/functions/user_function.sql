-- entry: expression
f(1, a) + g()
