-- entry: statement
-- flags: pfQueries pfQualifiedNames pfSchemaQualifier pfParameters pfInto
SELECT ID, ProductCode INTO ? FROM Stock
