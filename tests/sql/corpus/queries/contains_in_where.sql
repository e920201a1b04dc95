-- entry: query
-- flags: pfQualifiedNames pfSchemaQualifier pfQueries
SELECT a FROM t WHERE a CONTAINS 'x' AND (a, b) = (1, 2)
