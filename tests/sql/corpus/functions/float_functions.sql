-- entry: expression
-- flags: pfRowValues
(ACOS(x), ASIN(x), ATAN(x), COS(x), COT(x), DEGREES(x), EXP(x), LN(x), LOG(x), LOG10(x), RADIANS(x), SIN(x), SQRT(x), TAN(x))
