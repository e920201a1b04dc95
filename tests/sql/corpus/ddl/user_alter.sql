-- entry: statement
-- flags: 0x4000E44
ALTER USER u PASSWORD 'q'
