-- entry: query
-- flags: pfQualifiedNames pfSchemaQualifier pfQueries
SELECT a, b FROM t x WHERE a > 1 ORDER BY b DESC
