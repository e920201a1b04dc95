-- entry: query
-- flags: pfQualifiedNames pfSchemaQualifier pfQueries
SELECT a FROM t AS "my t"
