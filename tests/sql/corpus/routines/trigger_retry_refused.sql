-- entry: trigger
-- flags: 0x1000C10
TRIGGER "t"
BEGIN
  RETRY;
END
