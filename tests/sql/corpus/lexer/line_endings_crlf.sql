-- entry: expression
-- newline: crlf
a
+
  b c
