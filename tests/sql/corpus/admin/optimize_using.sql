-- entry: statement
-- flags: 0x4000E44
OPTIMIZE TABLE t USING idx
