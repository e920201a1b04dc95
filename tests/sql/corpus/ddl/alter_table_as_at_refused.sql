-- entry: statement
-- flags: 0x4000E44
ALTER TABLE t ALTER a AS INTEGER AT 2
