-- entry: procedure
-- flags: 0x1001000
PROCEDURE "p"()
BEGIN
  SET a = 1, b[2] = 'x';
  SET LOG MESSAGE TO 'done';
  SET PROGRESS TO 50;
  SET STATUS MESSAGE TO 'busy';
END
