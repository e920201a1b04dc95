-- entry: statement
-- flags: 0x4000E44
ALTER VIEW v AS SELECT a, b FROM t WHERE a > 1 WITHOUT CHECK OPTION
