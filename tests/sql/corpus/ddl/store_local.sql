-- entry: statement
-- flags: 0x4000E44
CREATE STORE s AS LOCAL PATH 'x' DESCRIPTION 'd' ATTRIBUTES 'a'
