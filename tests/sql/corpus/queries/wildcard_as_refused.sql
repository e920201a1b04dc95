-- entry: query
-- flags: pfQualifiedNames pfSchemaQualifier pfQueries
SELECT * AS x FROM t
