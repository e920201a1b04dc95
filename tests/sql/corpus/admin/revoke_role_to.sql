-- entry: statement
-- flags: 0x4000E44
REVOKE Managers TO u
