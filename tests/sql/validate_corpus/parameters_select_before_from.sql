SELECT (SELECT MAX(ID) FROM Categories WHERE ID > ?) FROM Stock s JOIN Suppliers p ON p.ID = s.SupplierID AND p.ID > ?
