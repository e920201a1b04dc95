-- entry: expression
-- flags: pfQueries
a IN (SELECT b FROM t)
