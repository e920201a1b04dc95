-- entry: function
-- flags: 0x1000000
FUNCTION "f"() RETURNS INTEGER
BEGIN
  IF x > 0 THEN
    SET y = 1;
    RETURN 1;
  END IF;
  RETURN 0;
END
