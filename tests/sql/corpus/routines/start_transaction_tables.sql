-- entry: procedure
-- flags: 0x1001000
PROCEDURE "p"()
BEGIN
  START TRANSACTION ON TABLES 'Customers', 'Orders' TIMEOUT 10;
END
