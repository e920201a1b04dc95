-- entry: procedure
-- flags: 0x1001000
PROCEDURE "p"()
BEGIN
  PREPARE s FROM 'SELECT * FROM ' || t;
  EXECUTE s USING a, b + 1;
  EXECUTE IMMEDIATE 'DELETE FROM x';
  OPEN c USING 1;
  UNPREPARE s;
  CALL Other(1, a);
  CALL NoArgs;
END
