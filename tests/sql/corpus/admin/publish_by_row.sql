-- entry: statement
-- flags: 0x4000E44
PUBLISH DATABASE d TABLES t1, t2 BY ROW
