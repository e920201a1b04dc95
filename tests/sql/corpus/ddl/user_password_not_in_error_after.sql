-- entry: statement
-- flags: 0x4000E44
CREATE USER u PASSWORD Secret1 Secret2
