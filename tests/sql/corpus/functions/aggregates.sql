-- entry: expression
-- flags: pfRowValues pfAggregates
(SUM(DISTINCT x), RUNSUM(x), AVG(x), STDDEV(DISTINCT x), MIN(x), MAX(x), LIST(x USING ','), LIST(ORDERED x))
