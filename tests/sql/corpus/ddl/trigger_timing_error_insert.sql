-- entry: statement
-- flags: 0x4000E44
CREATE TRIGGER g ERROR INSERT ON t BEGIN END
