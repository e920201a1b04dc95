-- entry: statement
-- flags: 0x4000E44
DISCONNECT SERVER SESSION 5
