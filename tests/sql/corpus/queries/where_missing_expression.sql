-- entry: query
-- flags: pfQualifiedNames pfSchemaQualifier pfQueries
SELECT * FROM t WHERE
