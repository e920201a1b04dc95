-- entry: statement
-- flags: 0x4000E44
RENAME PROCEDURE p TO q
