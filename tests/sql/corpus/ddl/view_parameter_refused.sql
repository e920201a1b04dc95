-- entry: statement
-- flags: 0x4000E44
CREATE VIEW v AS SELECT a FROM t WHERE a = ?
