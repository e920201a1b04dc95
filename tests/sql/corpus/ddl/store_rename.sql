-- entry: statement
-- flags: 0x4000E44
RENAME STORE s TO t
