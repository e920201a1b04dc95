-- entry: statement
-- flags: 0x4000E44
ENABLE TRIGGER tr ON t
