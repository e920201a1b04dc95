-- entry: statement
-- flags: 0x4000E44
CREATE TRIGGER g AFTER MERGE ON t BEGIN END
