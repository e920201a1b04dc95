-- Sub-queries: scalar, IN, EXISTS, correlated, in FROM; a scalar
-- sub-query of two rows is an error.
CREATE TABLE items (id INTEGER PRIMARY KEY, cat INTEGER, qty INTEGER);
CREATE TABLE cats (id INTEGER PRIMARY KEY, name VARCHAR(10));
INSERT INTO items VALUES (1, 1, 10), (2, 1, 30), (3, 2, 5), (4, 2, 7), (5, 3, 100);
INSERT INTO cats VALUES (1, 'a'), (2, 'b'), (4, 'd');

-- same-as-sqlite
SELECT id FROM items WHERE qty > (SELECT MIN(qty) * 6 FROM items);
-- rows unordered
5

-- same-as-sqlite
SELECT id FROM items WHERE cat IN (SELECT id FROM cats WHERE name < 'c');
-- rows unordered
1
2
3
4

-- same-as-sqlite
SELECT id FROM items WHERE cat NOT IN (SELECT id FROM cats);
-- rows unordered
5

-- same-as-sqlite
SELECT name FROM cats c WHERE EXISTS (SELECT id FROM items i WHERE i.cat = c.id);
-- rows unordered
a
b

-- same-as-sqlite
SELECT name FROM cats c WHERE NOT EXISTS (SELECT id FROM items i WHERE i.cat = c.id);
-- rows unordered
d

-- same-as-sqlite
SELECT id FROM items i WHERE qty > (SELECT SUM(qty) FROM items j WHERE j.cat = i.cat) / 2;
-- rows unordered
2
4
5

-- same-as-sqlite
SELECT c.name, (SELECT COUNT(*) FROM items i WHERE i.cat = c.id) FROM cats c;
-- rows unordered
a	2
b	2
d	0

-- same-as-sqlite
SELECT t.cat, t.total FROM (SELECT cat, SUM(qty) AS total FROM items GROUP BY cat) t WHERE t.total > 12;
-- rows unordered
1	40
3	100

SELECT id FROM items WHERE qty = (SELECT qty FROM items WHERE cat = 1);
-- error 1011 (A scalar query can only return a single value)

SELECT id FROM items WHERE qty = (SELECT qty FROM items WHERE cat = 3);
-- rows
5

SELECT id FROM items WHERE qty = (SELECT qty FROM items WHERE cat = 9);
-- rows
