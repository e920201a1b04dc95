-- entry: statement
-- flags: 0x4000E44
COMPARE DATABASE a TO b STATEMENT TERM CHAR ';'
