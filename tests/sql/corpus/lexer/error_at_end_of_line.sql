-- entry: expression
a +
