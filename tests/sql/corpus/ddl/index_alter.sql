-- entry: statement
-- flags: 0x4000E44
ALTER INDEX i ON t (a DESCENDING) DESCRIPTION 'e'
