-- entry: expression
-- flags: pfRowValues
(ROUND(x), TRUNC(x), QUOTEDSTR(x))
