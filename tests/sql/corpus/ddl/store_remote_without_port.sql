-- entry: statement
-- flags: 0x4000E44
CREATE STORE s AS REMOTE HOST 'h' USER u
