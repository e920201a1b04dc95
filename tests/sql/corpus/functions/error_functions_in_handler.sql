-- entry: expression
-- flags: pfRowValues pfExceptionHandling
(ERRORCODE, ERRORMSG())
