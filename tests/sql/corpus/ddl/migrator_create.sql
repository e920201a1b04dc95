-- entry: statement
-- flags: 0x4000E44
CREATE MIGRATOR m MODULE n DESCRIPTION 'd'
