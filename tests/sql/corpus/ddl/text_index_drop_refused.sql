-- entry: statement
-- flags: 0x4000E44
DROP TEXT INDEX i
