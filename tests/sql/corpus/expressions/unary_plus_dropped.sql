-- entry: expression
+a
