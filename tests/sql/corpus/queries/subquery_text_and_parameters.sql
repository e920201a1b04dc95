-- entry: query
-- flags: pfQualifiedNames pfSchemaQualifier pfQueries pfSubqueryParameters
SELECT (SELECT MAX(b) FROM u WHERE u.k = ?) m FROM t
