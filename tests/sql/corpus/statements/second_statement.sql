-- entry: statement
-- flags: 0x4000E44
DELETE FROM t WHERE a = 1; DELETE FROM u
