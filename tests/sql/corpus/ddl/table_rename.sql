-- entry: statement
-- flags: 0x4000E44
RENAME TABLE t TO u
