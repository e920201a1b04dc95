-- entry: statement
-- flags: 0x4000E44
SET MIGRATOR TO m USING p1 = 1, p2 = 'x'
