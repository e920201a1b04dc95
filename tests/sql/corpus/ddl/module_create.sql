-- entry: statement
-- flags: 0x4000E44
CREATE MODULE m PATH '../lib.so' DESCRIPTION 'd'
