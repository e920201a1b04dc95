-- entry: statement
-- flags: 0x4000E44
CREATE JOB j RUN AS u FROM 1 TO 2 WEEKLY ON Mon, mon BETWEEN 1 AND 2 BEGIN END
