SELECT s.ID FROM Stock s LEFT JOIN Suppliers p ON s.SupplierID = p.ID AND p.Phone <> '' AND s.LotQty > 1 WHERE p.Name = 'Acme' AND s.ID > 10
