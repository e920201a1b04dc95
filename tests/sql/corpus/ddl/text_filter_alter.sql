-- entry: statement
-- flags: 0x4000E44
ALTER TEXT FILTER f DESCRIPTION 'e'
