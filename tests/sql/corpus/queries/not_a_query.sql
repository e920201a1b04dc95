-- entry: query
-- flags: pfQualifiedNames pfSchemaQualifier pfQueries
UPDATE t
