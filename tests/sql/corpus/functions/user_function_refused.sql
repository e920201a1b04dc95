-- entry: expression
-- flags: pfNoUserFunctions
f(1)
