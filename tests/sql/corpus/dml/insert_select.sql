-- entry: statement
-- flags: 0x4000E44
INSERT INTO t SELECT a, b FROM u WHERE a > 1
