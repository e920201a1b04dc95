-- entry: query
-- flags: pfQualifiedNames pfSchemaQualifier pfQueries
SELECT * FROM a LEFT OUTER JOIN b ON a.k = b.k RIGHT JOIN c ON b.k = c.k
