-- entry: procedure
-- flags: 0x1001000
PROCEDURE "p"()
BEGIN
  outer: BEGIN
    spin: LOOP
      inner: WHILE i < 10 DO
        SET i = i + 1;
        ITERATE inner;
      END WHILE inner;
      LEAVE spin;
    END LOOP spin;
    REPEAT
      LEAVE;
    UNTIL TRUE END REPEAT;
  END;
END
