-- entry: query
-- flags: pfQualifiedNames pfSchemaQualifier pfQueries
TABLE t WHERE a = 1
