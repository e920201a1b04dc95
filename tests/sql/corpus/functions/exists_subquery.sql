-- entry: expression
-- flags: pfQueries
EXISTS (SELECT 1 FROM t)
