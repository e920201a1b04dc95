-- entry: statement
-- flags: 0x4000E44
UNPUBLISH DATABASE d TABLES t1
