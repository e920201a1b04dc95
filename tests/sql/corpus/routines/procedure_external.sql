-- entry: procedure
-- flags: 0x1001000
PROCEDURE "ExtProc"(IN a INTEGER) EXTERNAL NAME "mod"
