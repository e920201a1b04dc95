-- entry: statement
-- flags: 0x4000E44
CREATE USER u PASSWORD 'p' DESCRIPTION 'd' ATTRIBUTES 'a'
