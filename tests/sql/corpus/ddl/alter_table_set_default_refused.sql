-- entry: statement
-- flags: 0x4000E44
ALTER TABLE t ALTER a SET DEFAULT 5
