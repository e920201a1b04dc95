-- entry: query
-- flags: pfQualifiedNames pfSchemaQualifier pfQueries
SELECT a FROM t INTERSECT (SELECT b FROM u WHERE b > 0) ORDER BY a
