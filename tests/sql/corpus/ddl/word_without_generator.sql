-- entry: statement
-- flags: 0x4000E44
RENAME WORD w TO x
