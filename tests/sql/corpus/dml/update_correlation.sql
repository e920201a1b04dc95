-- entry: statement
-- flags: 0x4000E44
UPDATE t x SET a = 1 WHERE b = 2
