-- entry: statement
-- flags: 0x4000E44
DROP TRIGGER g FROM t
