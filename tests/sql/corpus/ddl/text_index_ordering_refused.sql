-- entry: statement
-- flags: 0x4000E44
CREATE TEXT INDEX i ON t (a DESC)
