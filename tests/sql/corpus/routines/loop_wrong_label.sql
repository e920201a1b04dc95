-- entry: procedure
-- flags: 0x1001000
PROCEDURE "p"()
BEGIN
  a: LOOP
    LEAVE a;
  END LOOP b;
END
