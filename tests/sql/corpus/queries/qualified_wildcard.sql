-- entry: query
-- flags: pfQualifiedNames pfSchemaQualifier pfQueries
SELECT t.*, u.a FROM t, u
