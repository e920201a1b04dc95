-- entry: statement
-- flags: 0x4000E44
DROP DATABASE d KEEP CONTENTS
