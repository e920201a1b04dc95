-- entry: statement
-- flags: 0x4000E44
CREATE TABLE t AS SELECT a FROM u ORDER BY a WITH DATA
