-- entry: statement
-- flags: 0x4000E44
SAVE UPDATES FOR DATABASE d AS u1 TO STORE s IF EMPTY
