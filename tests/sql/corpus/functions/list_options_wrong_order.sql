-- entry: expression
-- flags: pfAggregates
LIST(ORDERED DISTINCT x)
