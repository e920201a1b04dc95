-- entry: query
-- flags: pfQualifiedNames pfSchemaQualifier pfQueries pfDatabaseQualifier
SELECT * FROM a.b.c
