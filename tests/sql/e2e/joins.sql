-- Inner and outer joins, indexed and not, a three-way join with GROUP BY,
-- a self join and a join condition that keeps NULL keys apart.
CREATE TABLE cats (id INTEGER PRIMARY KEY, name VARCHAR(10));
CREATE TABLE items (id INTEGER PRIMARY KEY, cat INTEGER, name VARCHAR(10));
CREATE TABLE lots (id INTEGER PRIMARY KEY, item INTEGER, qty INTEGER);
CREATE INDEX lots_item ON lots (item);
INSERT INTO cats VALUES (1, 'tools'), (2, 'fixings'), (3, 'empty');
INSERT INTO items VALUES (1, 1, 'saw'), (2, 2, 'bolt'), (3, 2, 'nut'), (4, NULL, 'loose');
INSERT INTO lots VALUES (1, 1, 5), (2, 1, 3), (3, 2, 10), (4, 9, 1);

-- same-as-sqlite
SELECT c.name, i.name FROM cats c INNER JOIN items i ON i.cat = c.id;
-- rows unordered
tools	saw
fixings	bolt
fixings	nut

-- same-as-sqlite
SELECT c.name, i.name FROM cats c LEFT OUTER JOIN items i ON i.cat = c.id;
-- rows unordered
tools	saw
fixings	bolt
fixings	nut
empty	NULL

-- same-as-sqlite
SELECT i.name, c.name FROM items i LEFT OUTER JOIN cats c ON c.id = i.cat;
-- rows unordered
saw	tools
bolt	fixings
nut	fixings
loose	NULL

SELECT i.name, c.name FROM cats c RIGHT OUTER JOIN items i ON c.id = i.cat;
-- rows unordered
saw	tools
bolt	fixings
nut	fixings
loose	NULL

-- same-as-sqlite
SELECT c.name, SUM(l.qty), COUNT(*) FROM cats c INNER JOIN items i ON i.cat = c.id INNER JOIN lots l ON l.item = i.id GROUP BY c.name;
-- rows unordered
tools	8	2
fixings	10	1

-- same-as-sqlite
SELECT i.name, l.qty FROM items i, lots l WHERE l.item = i.id AND l.qty > 4;
-- rows unordered
saw	5
bolt	10

-- same-as-sqlite
SELECT a.name, b.name FROM items a INNER JOIN items b ON a.cat = b.cat AND a.id < b.id;
-- rows unordered
bolt	nut

-- same-as-sqlite
SELECT COUNT(*) FROM items a INNER JOIN items b ON a.cat = b.cat;
-- rows
5

-- same-as-sqlite
SELECT i.name FROM items i LEFT OUTER JOIN lots l ON l.item = i.id WHERE l.id IS NULL;
-- rows unordered
nut
loose
