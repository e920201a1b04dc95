-- entry: function
-- flags: 0x1000000
FUNCTION "AddOne"(IN a INTEGER, OUT b INTEGER) RETURNS INTEGER
BEGIN
  SET b = a;
  RETURN a + 1;
END
