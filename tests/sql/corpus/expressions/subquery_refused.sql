-- entry: expression
a IN (SELECT b FROM t)
