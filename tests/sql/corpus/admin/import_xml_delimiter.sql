-- entry: statement
-- flags: 0x4000E44
IMPORT TABLE t FROM "f.xml" IN STORE s FORMAT XML DELIMITER CHAR ','
