-- entry: statement
-- flags: 0x4000E44
CREATE TABLE t (a INTEGER COMPUTED AS 1)
