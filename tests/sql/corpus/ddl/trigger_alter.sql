-- entry: statement
-- flags: 0x4000E44
ALTER TRIGGER g BEFORE DELETE ON t BEGIN END
