-- entry: procedure
-- flags: 0x1001000
PROCEDURE "p"()
BEGIN
  IF a = 1 THEN
    SET b = 1;
  ELSEIF a = 2 THEN
    lbl: BEGIN
      SET b = 2;
    END;
  ELSE
    SET b = 3;
    SET c = 4;
  END IF;
END
