-- entry: statement
-- flags: 0x4000E44
CREATE TEMPORARY VIEW v AS SELECT 1 FROM t
