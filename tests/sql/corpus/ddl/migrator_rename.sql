-- entry: statement
-- flags: 0x4000E44
RENAME MIGRATOR m TO n
