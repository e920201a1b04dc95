-- entry: expression
-- flags: pfAggregates
COUNT(*)
