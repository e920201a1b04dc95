-- entry: expression
-- newline: crlf
'a
b' x
