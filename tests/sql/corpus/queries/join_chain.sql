-- entry: query
-- flags: pfQualifiedNames pfSchemaQualifier pfQueries
SELECT * FROM a JOIN b ON c1 JOIN c ON c2, d
