-- entry: expression
a LIKE 'x!%' ESCAPE '!'
