-- entry: procedure
-- flags: 0x1001000
PROCEDURE "p"()
BEGIN
  ABORT;
