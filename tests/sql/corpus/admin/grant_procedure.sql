-- entry: statement
-- flags: 0x4000E44
GRANT EXECUTE ON PROCEDURE p TO u, PUBLIC
