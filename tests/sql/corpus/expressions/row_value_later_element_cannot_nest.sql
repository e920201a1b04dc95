-- entry: expression
-- flags: pfRowValues
((1, 2), (3, 4))
