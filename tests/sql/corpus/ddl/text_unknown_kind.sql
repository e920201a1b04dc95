-- entry: statement
-- flags: 0x4000E44
CREATE TEXT THING x
