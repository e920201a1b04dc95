-- entry: expression
-- flags: pfAggregates
MIN(DISTINCT x)
