-- entry: statement
-- flags: 0x4000E44
ALTER DATABASE d IN MEMORY DESCRIPTION 'y'
