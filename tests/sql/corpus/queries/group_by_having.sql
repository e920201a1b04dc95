-- entry: query
-- flags: pfQualifiedNames pfSchemaQualifier pfQueries
SELECT a, COUNT(*) FROM t GROUP BY a COLLATE ANSI_CI HAVING COUNT(*) > 1
