-- entry: statement
-- flags: 0x4000E44
EXPORT TABLE t TO "f.csv" IN STORE s USE HEADERS
