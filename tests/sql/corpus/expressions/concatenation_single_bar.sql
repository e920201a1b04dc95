-- entry: expression
'x' | 'y'
