-- entry: query
-- flags: pfQualifiedNames pfSchemaQualifier pfQueries
SELECT a FROM t WHERE SUM(a) > 1
