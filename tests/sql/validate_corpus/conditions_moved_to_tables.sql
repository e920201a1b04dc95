SELECT s.ID FROM Stock s JOIN Categories c ON s.CategoryID = c.ID AND c.Name = 'Tools' WHERE s.LotQty > 5 AND 10 > s.UnitQty AND s.ReorderLevel < c.ParentID
