-- entry: statement
-- flags: 0x4000E44
RENAME FILE a IN STORE s TO b
