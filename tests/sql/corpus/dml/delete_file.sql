-- entry: statement
-- flags: 0x4000E44
DELETE FILE "f.txt" FROM STORE s
