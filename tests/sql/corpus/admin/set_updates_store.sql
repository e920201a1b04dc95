-- entry: statement
-- flags: 0x4000E44
SET UPDATES STORE TO s
