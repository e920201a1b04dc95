-- entry: statement
-- flags: 0x4000E44
RESET SESSION 12
