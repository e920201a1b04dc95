SELECT s.ID FROM Stock s JOIN Categories c ON c.ID = 1 JOIN Suppliers p ON p.ID = s.SupplierID
