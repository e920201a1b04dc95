-- entry: expression
-- flags: pfRowValues
(COALESCE(a), COALESCE(a, b OR c, d), IF(c THEN 1 ELSE 2), IF(c, 1, 2), IFNULL(x THEN 1 ELSE 2), IFNULL(x, 1, 2))
