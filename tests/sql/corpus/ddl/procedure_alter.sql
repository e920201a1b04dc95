-- entry: statement
-- flags: 0x4000E44
ALTER PROCEDURE p () EXTERNAL NAME m ATTRIBUTES 'a'
