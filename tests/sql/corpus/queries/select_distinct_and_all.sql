-- entry: query
-- flags: pfQualifiedNames pfSchemaQualifier pfQueries
SELECT DISTINCT a AS x, b y FROM t
