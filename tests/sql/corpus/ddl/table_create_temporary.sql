-- entry: statement
-- flags: 0x4000E44
CREATE TEMPORARY TABLE t (a INTEGER, b CHAR(2))
