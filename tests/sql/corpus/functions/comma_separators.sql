-- entry: expression
-- flags: pfRowValues
(LEFT(x, 2), RIGHT(x, 2), REPEAT(x, 2), CONCAT(x, y), POS(x, y), POSITION(x, y), OCCURS(x, y), POWER(x, 2), ROUND(x, 2), TRUNCATE(x, 2), QUOTEDSTR(x, '"'), REPLACE(x, y, z))
