-- entry: statement
-- flags: 0x4000E44
CREATE STORE s AS REMOTE HOST h PORT 1 USER u PASSWORD Secret1 Secret2 STORE r
