-- entry: statement
-- flags: 0x4000E44
MIGRATE DATABASE FROM m WITH NO DATA
