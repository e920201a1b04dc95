-- entry: query
-- flags: pfQualifiedNames pfSchemaQualifier pfQueries pfParameters
SELECT ? FROM t
