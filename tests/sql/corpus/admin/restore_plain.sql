-- entry: statement
-- flags: 0x4000E44
RESTORE DATABASE d FROM b IN STORE s
