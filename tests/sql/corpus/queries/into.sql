-- entry: query
-- flags: pfQualifiedNames pfSchemaQualifier pfQueries pfInto pfParameters
SELECT a, b INTO x, ? FROM t
