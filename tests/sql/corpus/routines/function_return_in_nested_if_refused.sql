-- entry: function
-- flags: 0x1000000
FUNCTION "f"() RETURNS INTEGER
BEGIN
  IF x > 0 THEN
    IF y > 0 THEN
      RETURN 1;
    END IF;
  END IF;
  RETURN 0;
END
