-- entry: procedure
-- flags: 0x1001000
-- positions
PROCEDURE "p"()
BEGIN
  SET
    a = 1;
  EXECUTE
    s;
  RETURN_x: LOOP
  END LOOP RETURN_x;
END
