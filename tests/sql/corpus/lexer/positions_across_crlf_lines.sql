-- entry: expression
-- newline: crlf
-- positions
a +
  f(b,
 c) * -x
