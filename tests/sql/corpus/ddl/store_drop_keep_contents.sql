-- entry: statement
-- flags: 0x4000E44
DROP STORE s KEEP CONTENTS
