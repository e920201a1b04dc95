-- entry: query
-- flags: pfQualifiedNames pfSchemaQualifier pfQueries pfNoRange
SELECT a FROM t RANGE 5
