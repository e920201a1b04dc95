-- entry: query
-- flags: pfQualifiedNames pfSchemaQualifier pfQueries
SELECT * FROM sales.orders, Default.items, information.tables
