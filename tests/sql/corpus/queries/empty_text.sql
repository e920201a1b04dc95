-- entry: query
-- flags: pfQualifiedNames pfSchemaQualifier pfQueries

