-- entry: statement
-- flags: 0x4000E44
CREATE TABLE d.t (a INTEGER)
