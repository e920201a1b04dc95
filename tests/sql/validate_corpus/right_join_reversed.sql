SELECT s.ProductCode, c.Name FROM Stock s RIGHT JOIN Categories c ON s.CategoryID < c.ID
