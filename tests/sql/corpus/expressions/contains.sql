-- entry: expression
-- flags: pfContains
a CONTAINS 'x'
