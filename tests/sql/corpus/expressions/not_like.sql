-- entry: expression
a NOT LIKE 'x%'
