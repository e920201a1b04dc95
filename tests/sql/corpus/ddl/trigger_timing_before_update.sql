-- entry: statement
-- flags: 0x4000E44
CREATE TRIGGER g BEFORE UPDATE ON t BEGIN END
