-- entry: statement
-- flags: 0x4000E44
IMPORT TABLE t FROM "f.csv" IN STORE s
