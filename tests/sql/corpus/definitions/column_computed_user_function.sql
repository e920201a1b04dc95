-- entry: statement
-- flags: 0x4000E44
CREATE TABLE t (a INTEGER COMPUTED ALWAYS AS f(1))
