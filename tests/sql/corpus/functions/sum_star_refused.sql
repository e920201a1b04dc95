-- entry: expression
-- flags: pfAggregates
SUM(*)
