-- entry: query
-- flags: pfQualifiedNames pfSchemaQualifier pfQueries
SELECT a FROM t RANGE 1 TO 10 NOJOINOPTIMIZE JOINOPTIMIZECOSTS
