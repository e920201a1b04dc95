-- entry: query
-- flags: pfQualifiedNames pfSchemaQualifier pfQueries
SELECT a FROM t UNION ALL (SELECT b FROM u) EXCEPT SELECT c FROM v INTERSECT ALL SELECT d FROM w
