-- entry: query
-- flags: pfQualifiedNames pfSchemaQualifier pfQueries
-- positions
SELECT a,
  b AS c FROM t JOIN u ON t.k = u.k
WHERE a IS NULL
