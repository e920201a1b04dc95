-- entry: statement
-- flags: 0x4000E44
GRANT ALL PRIVILEGES ON DATABASE d TO u
