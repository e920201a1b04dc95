-- entry: statement
-- flags: 0x4000E44
RENAME WORD GENERATOR w TO x
