-- entry: query
-- flags: pfQualifiedNames pfSchemaQualifier pfQueries
SELECT d.a FROM (SELECT a FROM t) AS d
