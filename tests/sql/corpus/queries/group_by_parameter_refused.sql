-- entry: query
-- flags: pfQualifiedNames pfSchemaQualifier pfQueries pfParameters
SELECT a FROM t GROUP BY ?
