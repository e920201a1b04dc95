-- entry: expression
'x' || 'y'
