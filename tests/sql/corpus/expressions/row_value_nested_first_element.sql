-- entry: expression
-- flags: pfRowValues
((1, 2), 3)
