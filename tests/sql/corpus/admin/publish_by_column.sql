-- entry: statement
-- flags: 0x4000E44
PUBLISH DATABASE d BY COLUMN
