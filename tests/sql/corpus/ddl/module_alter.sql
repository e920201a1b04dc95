-- entry: statement
-- flags: 0x4000E44
ALTER MODULE m PATH 'lib2.so'
