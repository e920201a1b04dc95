-- entry: statement
-- flags: 0x4000E44
ALTER WORD GENERATOR w DESCRIPTION 'e'
