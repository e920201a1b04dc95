-- entry: statement
-- flags: 0x4000E44
SELECT a FROM t; SELECT b FROM u
