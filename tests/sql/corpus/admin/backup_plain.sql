-- entry: statement
-- flags: 0x4000E44
BACKUP DATABASE d AS b TO STORE s
