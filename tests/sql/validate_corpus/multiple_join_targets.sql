SELECT 1 FROM Stock s LEFT JOIN Categories c ON s.CategoryID = c.ID RIGHT JOIN Suppliers p ON c.ID = p.ID
