-- entry: statement
-- flags: 0x4000E44
REVOKE CREATE, DROP ON STORE s FROM u
