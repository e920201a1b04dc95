-- entry: expression
-- newline: cr
a
+
  b c
