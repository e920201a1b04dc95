-- entry: statement
-- flags: 0x4000E44
DROP INDEX i FROM t
