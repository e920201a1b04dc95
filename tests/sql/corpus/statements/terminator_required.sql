-- entry: statement
-- flags: 0x4000E44 pfTerminator
SELECT a FROM t
