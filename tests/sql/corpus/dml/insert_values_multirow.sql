-- entry: statement
-- flags: 0x4000E44
INSERT INTO t (a, b) VALUES (1, 2), (3, 4)
