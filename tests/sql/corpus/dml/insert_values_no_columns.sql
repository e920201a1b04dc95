-- entry: statement
-- flags: 0x4000E44
INSERT INTO t VALUES (1, 'x')
