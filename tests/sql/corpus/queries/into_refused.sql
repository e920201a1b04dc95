-- entry: query
-- flags: pfQualifiedNames pfSchemaQualifier pfQueries
SELECT a INTO x FROM t
