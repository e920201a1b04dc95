-- entry: statement
-- flags: 0x4000E44
RENAME DATABASE d TO e
