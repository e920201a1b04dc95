-- entry: statement
-- flags: 0x4000E44
CREATE FUNCTION f (a INTEGER) BEGIN RETURN a; END
