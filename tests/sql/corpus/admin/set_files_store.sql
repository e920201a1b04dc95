-- entry: statement
-- flags: 0x4000E44
SET FILES STORE TO s
