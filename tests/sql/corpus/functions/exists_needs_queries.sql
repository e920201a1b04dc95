-- entry: expression
EXISTS (SELECT 1 FROM t)
