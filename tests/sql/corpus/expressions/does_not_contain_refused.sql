-- entry: expression
a DOES NOT CONTAIN 'x'
