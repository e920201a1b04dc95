-- entry: expression
-- flags: pfRowValues
(ATAN2(x, y), LASTIDENTITY(x, y), NULLIF(x = 1, y))
