-- entry: statement
-- flags: 0x4000E44
CREATE TRIGGER g AFTER ALL ON t BEGIN END
