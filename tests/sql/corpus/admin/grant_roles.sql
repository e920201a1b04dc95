-- entry: statement
-- flags: 0x4000E44
GRANT Managers, Staff TO u1, u2
