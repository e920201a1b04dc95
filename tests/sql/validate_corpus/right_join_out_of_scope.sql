SELECT 1 FROM Stock s RIGHT JOIN Categories c ON s.CategoryID = c.ID AND s.SupplierID = p.ID, Suppliers p
