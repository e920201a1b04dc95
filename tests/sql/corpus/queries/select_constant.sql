-- entry: query
-- flags: pfQualifiedNames pfSchemaQualifier pfQueries
SELECT 1
