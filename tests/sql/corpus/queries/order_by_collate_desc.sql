-- entry: query
-- flags: pfQualifiedNames pfSchemaQualifier pfQueries
SELECT a FROM t ORDER BY a COLLATE ANSI_CI DESC, 2 ASCENDING
