-- entry: statement
-- flags: 0x4000E44
UPDATE t SET (a, b) = (1, 2) WHERE c = 3
