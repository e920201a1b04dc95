-- entry: statement
-- flags: 0x4000E44
SET LOGS STORE TO s
