-- entry: query
-- flags: pfQualifiedNames pfSchemaQualifier pfQueries
SELECT ALL a FROM t
