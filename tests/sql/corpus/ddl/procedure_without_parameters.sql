-- entry: statement
-- flags: 0x4000E44
CREATE PROCEDURE p BEGIN END
