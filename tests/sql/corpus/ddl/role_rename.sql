-- entry: statement
-- flags: 0x4000E44
RENAME ROLE r TO s
