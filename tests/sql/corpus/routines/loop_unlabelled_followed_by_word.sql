-- entry: procedure
-- flags: 0x1001000
PROCEDURE "p"()
BEGIN
  LOOP
    LEAVE;
  END LOOP x;
END
