-- entry: script
-- flags: 0x1001C80
SCRIPT (IN a INTEGER, OUT b VARCHAR(20))
BEGIN
  USE Sales;
  SET b = 'x';
END
