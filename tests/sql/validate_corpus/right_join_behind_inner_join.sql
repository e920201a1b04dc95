SELECT p.Name FROM Stock s JOIN Categories c ON s.CategoryID = c.ID RIGHT JOIN Suppliers p ON c.ParentID = p.ID
