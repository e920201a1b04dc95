-- entry: expression
-- flags: pfContains
a CONTAINS ANY 'x y'
