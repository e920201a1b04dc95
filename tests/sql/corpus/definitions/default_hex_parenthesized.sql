-- entry: statement
-- flags: 0x4000E44
CREATE TABLE t (a VARBYTE(4) DEFAULT (X'0F'))
