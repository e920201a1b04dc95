-- entry: statement
-- flags: 0x4000E44
SET BACKUPS STORE TO s
