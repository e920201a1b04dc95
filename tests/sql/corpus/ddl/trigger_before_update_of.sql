-- entry: statement
-- flags: 0x4000E44
CREATE TRIGGER g BEFORE UPDATE OF a ON t BEGIN END
