-- entry: query
-- flags: pfQualifiedNames pfSchemaQualifier pfQueries
SELECT * FROM a.b.c
