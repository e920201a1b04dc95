SELECT * FROM Categories c, Suppliers
