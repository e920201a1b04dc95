-- Single-table queries: projection, WHERE, ORDER BY, GROUP BY and HAVING,
-- DISTINCT, aggregates over NULLs, RANGE.
CREATE TABLE items (id INTEGER PRIMARY KEY, cat INTEGER, name VARCHAR(20), qty INTEGER, price DECIMAL(10,2));
CREATE INDEX items_cat ON items (cat);
INSERT INTO items VALUES (1, 1, 'bolt', 10, 0.25), (2, 1, 'nut', 40, 0.10), (3, 2, 'washer', NULL, 0.05),
  (4, 2, 'screw', 25, 0.30), (5, 3, 'rivet', 5, NULL), (6, NULL, 'pin', 7, 1.50);

SELECT id, name, price FROM items WHERE cat = 2 ORDER BY id;
-- rows
3	washer	0.05
4	screw	0.30

-- same-as-sqlite
SELECT id, name FROM items WHERE qty > 8;
-- rows unordered
1	bolt
2	nut
4	screw

-- same-as-sqlite
SELECT cat, COUNT(*), COUNT(qty), SUM(qty) FROM items GROUP BY cat;
-- rows unordered
NULL	1	1	7
1	2	2	50
2	2	1	25
3	1	1	5

-- same-as-sqlite
SELECT cat FROM items GROUP BY cat HAVING COUNT(*) > 1;
-- rows unordered
1
2

-- same-as-sqlite
SELECT DISTINCT cat FROM items WHERE cat IS NOT NULL;
-- rows unordered
1
2
3

SELECT name FROM items ORDER BY qty DESC, name;
-- rows
nut
screw
bolt
pin
rivet
washer

SELECT name FROM items ORDER BY id RANGE 2 TO 3;
-- rows
nut
washer

SELECT SUM(price), MIN(price), MAX(price) FROM items;
-- rows
2.20	0.05	1.50

-- same-as-sqlite
SELECT COUNT(*) FROM items WHERE name LIKE '%t%';
-- rows
3

SELECT nosuch FROM items;
-- error 700 nosuch

-- A failed CREATE leaves the catalog as it was.
CREATE TABLE bad (a NOSUCHTYPE);
-- error 700 data type

CREATE TABLE items (x INTEGER);
-- error 400 items

CREATE INDEX items_nosuch ON items (nosuch);
-- error 401 nosuch

SELECT COUNT(*) FROM items;
-- rows
6
