-- entry: statement
-- flags: 0x4000E44
MIGRATE DATABASE FROM m USING p1 = 1, p2 = 'x' WITH DATA
