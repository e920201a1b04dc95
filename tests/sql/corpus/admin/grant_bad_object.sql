-- entry: statement
-- flags: 0x4000E44
GRANT SELECT ON INDEX i TO u
