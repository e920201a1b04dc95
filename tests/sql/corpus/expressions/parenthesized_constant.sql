-- entry: expression
-- flags: pfRowValues
(1)
