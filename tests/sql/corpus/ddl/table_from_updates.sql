-- entry: statement
-- flags: 0x4000E44
CREATE TABLE t FROM UPDATES up IN STORE s
