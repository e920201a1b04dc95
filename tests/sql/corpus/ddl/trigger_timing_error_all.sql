-- entry: statement
-- flags: 0x4000E44
CREATE TRIGGER g ERROR ALL ON t BEGIN END
