-- entry: procedure
-- flags: 0x81001000
PROCEDURE "p"()
BEGIN
  START TRANSACTION ON TABLES Customers, Orders;
  FETCH FROM c (Name) INTO n;
  UPDATE c SET Name = 'x';
END
