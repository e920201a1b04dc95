SELECT CategoryID, COUNT(*) FROM Stock
