SELECT s.ID FROM Stock s, Categories c JOIN Suppliers p ON s.SupplierID = p.ID
