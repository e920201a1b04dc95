SELECT s.ID FROM Stock s JOIN Categories c ON s.CategoryID = c.ID AND (c.Name = 'a' OR c.Name = 'b') AND (s.ID = 1 OR c.ID = 2)
