-- entry: statement
-- flags: 0x4000E44
CREATE ROLE r DESCRIPTION 'd' ATTRIBUTES 'a'
