-- entry: statement
-- flags: 0x4000E44
RENAME JOB j TO k
