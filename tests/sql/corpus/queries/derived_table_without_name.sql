-- entry: query
-- flags: pfQualifiedNames pfSchemaQualifier pfQueries
SELECT a FROM (SELECT a FROM t)
