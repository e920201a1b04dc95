-- entry: statement
-- flags: 0x4000E44
CREATE TRIGGER g AFTER LOAD ON t BEGIN END
