-- entry: expression
a /*/ b
