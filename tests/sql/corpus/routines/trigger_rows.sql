-- entry: trigger
-- flags: 0x1000C10
TRIGGER "Audit"
BEGIN
  SET x = 1;
END
