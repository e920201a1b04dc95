-- entry: procedure
-- flags: 0x1001000
PROCEDURE "p"(INOUT a INTEGER)
BEGIN
  SET a = a + 1;
  RETURN a;
END
