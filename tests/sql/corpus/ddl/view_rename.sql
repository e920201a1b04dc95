-- entry: statement
-- flags: 0x4000E44
RENAME VIEW v TO w
