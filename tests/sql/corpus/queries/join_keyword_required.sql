-- entry: query
-- flags: pfQualifiedNames pfSchemaQualifier pfQueries
SELECT * FROM a INNER b ON x
