-- entry: job
-- flags: 0x1000C90
JOB "Nightly"
BEGIN
  USE;
  START TRANSACTION;
  COMMIT;
END
