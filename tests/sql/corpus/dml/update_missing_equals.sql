-- entry: statement
-- flags: 0x4000E44
UPDATE t SET a 1
