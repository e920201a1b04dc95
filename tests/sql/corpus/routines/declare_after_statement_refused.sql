-- entry: procedure
-- flags: 0x1001000
PROCEDURE "p"()
BEGIN
  SET x = 1;
  DECLARE a INTEGER;
END
