-- entry: query
-- flags: pfQualifiedNames pfSchemaQualifier pfQueries
TABLE t
