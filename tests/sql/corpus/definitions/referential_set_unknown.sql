-- entry: statement
-- flags: 0x4000E44
CREATE TABLE t (a INTEGER, FOREIGN KEY (a) REFERENCES u (b) ON DELETE SET X)
