-- entry: expression
-- flags: pfRowValues
(BOF(c), EOF(c), SENSITIVE(c), ROWCOUNT(c), COLUMNCOUNT(c), ROWSAFFECTED(s), STMTRESULT(s), COLUMNNAME(c, 1))
