-- entry: expression
-- flags: pfColumnWildcard
* + 1
