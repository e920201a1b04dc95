-- entry: statement
-- flags: 0x4000E44 pfTerminator
DELETE FROM t WHERE a = 1;
