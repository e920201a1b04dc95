-- entry: expression
-- flags: pfAggregates
COUNT(DISTINCT a)
