-- entry: statement
-- flags: 0x4000E44
RENAME USER u TO v
