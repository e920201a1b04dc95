-- entry: procedure
-- flags: 0x1001000
PROCEDURE "p"()
BEGIN
  INSERT INTO c VALUES (1, 2);
  INSERT INTO c (x) VALUES (1, 2);
  UPDATE c SET x = 1, 'y' = 2;
  DELETE FROM c;
  REFRESH c;
  CLOSE c;
END
