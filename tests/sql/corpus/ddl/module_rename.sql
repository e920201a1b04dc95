-- entry: statement
-- flags: 0x4000E44
RENAME MODULE m TO n
