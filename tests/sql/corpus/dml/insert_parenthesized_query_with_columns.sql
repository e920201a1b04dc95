-- entry: statement
-- flags: 0x4000E44
INSERT INTO t (a) (SELECT a FROM u)
