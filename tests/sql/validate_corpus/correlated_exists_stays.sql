SELECT s.ID FROM Stock s WHERE s.LotQty > 0 AND EXISTS (SELECT 1 FROM CostLots l WHERE l.StockID = s.ID AND l.Lots > 2)
