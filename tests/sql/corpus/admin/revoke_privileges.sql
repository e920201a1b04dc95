-- entry: statement
-- flags: 0x4000E44
REVOKE ALL PRIVILEGES ON FUNCTION f FROM u
