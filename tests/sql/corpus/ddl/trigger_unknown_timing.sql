-- entry: statement
-- flags: 0x4000E44
CREATE TRIGGER g DURING INSERT ON t BEGIN END
