-- entry: statement
-- flags: 0x4000E44
ALTER MIGRATOR m DESCRIPTION 'x'
