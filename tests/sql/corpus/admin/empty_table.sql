-- entry: statement
-- flags: 0x4000E44
EMPTY TABLE t IGNORE CONSTRAINTS
