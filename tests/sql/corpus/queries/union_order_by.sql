-- entry: query
-- flags: pfQualifiedNames pfSchemaQualifier pfQueries
SELECT a FROM t UNION SELECT b FROM u ORDER BY 1
