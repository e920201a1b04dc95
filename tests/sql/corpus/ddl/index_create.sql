-- entry: statement
-- flags: 0x4000E44
CREATE INDEX i ON t (a COLLATE ANSI_CI DESC, b ASC, c) DESCRIPTION 'd'
