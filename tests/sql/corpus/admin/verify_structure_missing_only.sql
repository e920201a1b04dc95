-- entry: statement
-- flags: 0x4000E44
VERIFY TABLE t STRUCTURE
