-- entry: query
-- flags: pfQualifiedNames pfSchemaQualifier pfQueries
SELECT x FROM a FULL OUTER JOIN b ON a.k = b.k
