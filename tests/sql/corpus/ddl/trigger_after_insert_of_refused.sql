-- entry: statement
-- flags: 0x4000E44
CREATE TRIGGER g AFTER INSERT OF a ON t BEGIN END
