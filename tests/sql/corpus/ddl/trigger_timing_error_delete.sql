-- entry: statement
-- flags: 0x4000E44
CREATE TRIGGER g ERROR DELETE ON t BEGIN END
