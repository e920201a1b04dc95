-- entry: expression
a CONTAINS 'x'
