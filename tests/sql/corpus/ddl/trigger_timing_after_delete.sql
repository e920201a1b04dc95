-- entry: statement
-- flags: 0x4000E44
CREATE TRIGGER g AFTER DELETE ON t BEGIN END
