-- entry: statement
-- flags: 0x4000E44
RENAME TRIGGER g ON t TO h
