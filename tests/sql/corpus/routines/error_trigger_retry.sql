-- entry: trigger
-- flags: 0x3000D10
TRIGGER "t"
BEGIN
  RETRY;
END
