-- entry: expression
-- flags: pfRowValues
(ABS(x), CEIL(x), CEILING(x), FLOOR(x), SIGN(x), LCASE(x), LOWER(x), UCASE(x), UPPER(x), CARDINALITY(x = 1))
