-- entry: expression
-- flags: pfContains
a DOES NOT CONTAIN 'x'
