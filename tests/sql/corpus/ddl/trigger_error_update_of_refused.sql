-- entry: statement
-- flags: 0x4000E44
CREATE TRIGGER g ERROR UPDATE OF a ON t BEGIN END
