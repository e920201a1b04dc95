-- entry: statement
-- flags: 0x4000E04
SELECT a FROM t
