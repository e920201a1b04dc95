-- entry: expression
-- flags: pfRowValues pfRowValueList
(1)
