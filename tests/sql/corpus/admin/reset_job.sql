-- entry: statement
-- flags: 0x4000E44
RESET JOB j
