-- entry: statement
-- flags: 0x4000E44
CREATE WORD GENERATOR w MODULE m DESCRIPTION 'd'
