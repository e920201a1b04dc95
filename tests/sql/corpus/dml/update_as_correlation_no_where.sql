-- entry: statement
-- flags: 0x4000E44
UPDATE t AS x SET x.a = x.a + 1, b = 'y'
