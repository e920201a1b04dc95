-- entry: statement
-- flags: 0x4000E44
ALTER ROLE r DESCRIPTION 'e'
