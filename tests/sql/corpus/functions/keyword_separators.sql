-- entry: expression
-- flags: pfRowValues
(LEFT(x FOR 2), RIGHT(x FOR 2), REPEAT(x FOR 2), CONCAT(x WITH y), POS(x IN y), POSITION(x IN y), OCCURS(x IN y), POWER(x TO 2), ROUND(x TO 2), TRUNC(x TO 2), QUOTEDSTR(x USING '"'), REPLACE(x WITH y IN z))
