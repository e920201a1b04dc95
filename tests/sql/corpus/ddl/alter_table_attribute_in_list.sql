-- entry: statement
-- flags: 0x4000E44
ALTER TABLE t ADD a INTEGER, DESCRIPTION 'x'
