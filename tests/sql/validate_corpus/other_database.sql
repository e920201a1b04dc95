SELECT a.ProductCode FROM Archive.Stock a WHERE a.ID IN (SELECT ID FROM Stock)
