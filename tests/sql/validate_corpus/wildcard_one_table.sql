SELECT p.* FROM Categories c, Suppliers p
