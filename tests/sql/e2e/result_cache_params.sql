
-- A new `?` value is never answered from the result kept for the last one.
CREATE TABLE items (id INTEGER PRIMARY KEY, cat INTEGER, qty INTEGER);
INSERT INTO items VALUES (1, 1, 10), (2, 1, 20), (3, 2, 5);

-- params 1
SELECT cat, SUM(qty) FROM items WHERE cat = ? GROUP BY cat;
-- rows
1	30

-- again 2
-- rows
2	5

-- again 2
-- rows
2	5

-- again 1
-- rows
1	30

-- params 3|1
SELECT DISTINCT qty FROM items WHERE qty > ? AND cat = ? ORDER BY qty;
-- rows
10
20

-- again 15|1
-- rows
20
