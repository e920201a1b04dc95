-- entry: trigger
-- flags: 0x1000C10
-- newline: crlf
TRIGGER "a""b"
BEGIN
END
