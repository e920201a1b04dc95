-- entry: statement
-- flags: 0x4000E44
COPY FILE "a.txt" IN STORE s1 TO "b.txt"
