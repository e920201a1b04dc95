-- entry: procedure
-- flags: 0x1001000
PROCEDURE "p"()
BEGIN
  CASE x
    WHEN 1 THEN SET y = 'one';
    WHEN 2 THEN SET y = 'two';
    ELSE SET y = 'many';
  END CASE;
END
