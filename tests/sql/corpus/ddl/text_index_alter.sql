-- entry: statement
-- flags: 0x4000E44
ALTER TEXT INDEX i ON t (a) INDEXED WORD LENGTH 8
