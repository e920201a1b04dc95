-- entry: expression
-- flags: pfColumnWildcard
*
