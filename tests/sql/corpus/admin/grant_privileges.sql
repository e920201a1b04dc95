-- entry: statement
-- flags: 0x4000E44
GRANT SELECT, UPDATE ON TABLE t TO Managers
