-- entry: statement
-- flags: 0x4000E44
ALTER TABLE t DESCRIPTION 'x' ATTRIBUTES 'y'
