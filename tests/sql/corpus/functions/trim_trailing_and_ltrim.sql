-- entry: expression
-- flags: pfRowValues
(TRIM(TRAILING 'x' FROM y), LTRIM(y))
