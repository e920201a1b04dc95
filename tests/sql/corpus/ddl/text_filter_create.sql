-- entry: statement
-- flags: 0x4000E44
CREATE TEXT FILTER f TYPE 'pdf' MODULE m DESCRIPTION 'd'
