-- entry: statement
-- flags: 0x4000E44
REMOVE SERVER SESSION 5
