-- entry: statement
-- flags: 0x4000E44
LOAD UPDATES FOR DATABASE d FROM u1 IN STORE s
