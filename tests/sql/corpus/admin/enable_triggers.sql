-- entry: statement
-- flags: 0x4000E44
ENABLE TRIGGERS ON t
