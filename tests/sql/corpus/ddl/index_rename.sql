-- entry: statement
-- flags: 0x4000E44
RENAME INDEX i ON t TO j
