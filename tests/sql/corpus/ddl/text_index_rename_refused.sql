-- entry: statement
-- flags: 0x4000E44
RENAME TEXT INDEX i ON t TO j
