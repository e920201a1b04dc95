-- entry: procedure
-- flags: 0x1001000
PROCEDURE "p"()
BEGIN
  CASE
    WHEN x > 1 THEN ABORT;
  END CASE;
END
