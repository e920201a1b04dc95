-- entry: expression
'a
b'
