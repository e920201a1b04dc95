-- entry: expression
-- flags: pfAggregates
LIST(DISTINCT ORDERED x, ';')
