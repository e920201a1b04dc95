-- entry: procedure
-- flags: 0x1001000
PROCEDURE "p"()
BEGIN
  FETCH FROM c INTO a, b;
  FETCH NEXT FROM c (x, y) INTO a;
  FETCH ABSOLUTE 5 FROM c;
  FETCH RELATIVE n FROM c INTO a;
END
