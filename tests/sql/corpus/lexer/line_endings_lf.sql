-- entry: expression
-- newline: lf
a
+
  b c
