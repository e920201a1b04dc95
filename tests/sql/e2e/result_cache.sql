-- A query's filled result is kept and served again while nothing it read
-- changed; a change to its table, a new `?` value or a value of the clock
-- is never served stale.
CREATE TABLE items (id INTEGER PRIMARY KEY, cat INTEGER, qty INTEGER);
INSERT INTO items VALUES (1, 1, 10), (2, 1, 20), (3, 2, 5);

-- as @groups
SELECT cat, SUM(qty) FROM items GROUP BY cat;
-- rows
1	30
2	5

-- again @groups
-- rows
1	30
2	5

INSERT INTO items VALUES (4, 2, 1), (5, 3, 7);

-- again @groups
-- rows
1	30
2	6
3	7

-- as @ordered
SELECT id FROM items WHERE qty > 6 ORDER BY qty DESC;
-- rows
2
1
5

INSERT INTO items VALUES (6, 9, 15);

-- again @ordered
-- rows
2
6
1
5

-- as @clock
SELECT DISTINCT CURRENT_TIMESTAMP FROM items;

-- wait 20
-- again @clock
-- rows changed
