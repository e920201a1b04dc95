-- entry: statement
-- flags: 0x4000E44
RENAME FUNCTION f TO g
