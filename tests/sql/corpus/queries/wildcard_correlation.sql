-- entry: query
-- flags: pfQualifiedNames pfSchemaQualifier pfQueries
SELECT * x FROM t
