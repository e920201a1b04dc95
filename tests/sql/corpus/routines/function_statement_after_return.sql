-- entry: function
-- flags: 0x1000000
FUNCTION "f"() RETURNS INTEGER
BEGIN
  RETURN 1;
  SET x = 2;
END
