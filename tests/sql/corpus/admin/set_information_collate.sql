-- entry: statement
-- flags: 0x4000E44
SET INFORMATION COLLATE TO ANSI_CI
