-- entry: statement
-- flags: 0x4000E44
DELETE FROM t AS x WHERE x.a = 1
