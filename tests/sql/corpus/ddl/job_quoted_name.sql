-- entry: statement
-- flags: 0x4000E44
CREATE JOB "a""b" RUN AS u FROM 1 TO 2 ONCE BETWEEN 3 AND 4 BEGIN END
