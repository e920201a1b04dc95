-- A DELETE whose condition reads only the row deletes each row as its pass
-- finds it and takes the keys out of the indexes leaf by leaf afterwards:
-- keys below zero, at either end of the integers, NULL and shared by several
-- rows leave with exactly the rows deleted.
CREATE TABLE part (id INTEGER PRIMARY KEY, k INTEGER, qty INTEGER);

CREATE INDEX part_k ON part (k);

INSERT INTO part VALUES (1, -5, 1), (2, -5, 2), (3, NULL, 1), (4, NULL, 2), (5, 0, 1), (6, 3, 2), (7, -2147483648, 1), (8, 2147483647, 2), (9, 3, 1), (10, -1, 2), (11, -2147483648, 2), (12, 2147483647, 1);
-- affected 12

DELETE FROM part WHERE qty = 1;
-- affected 6

SELECT id FROM part WHERE k = -5;
-- rows
2

SELECT id FROM part WHERE k IS NULL;
-- rows
4

SELECT id FROM part WHERE k = 3;
-- rows
6

SELECT id FROM part WHERE k = -2147483648;
-- rows
11

SELECT id FROM part WHERE k = 2147483647;
-- rows
8

SELECT id, k FROM part WHERE k < 0;
-- rows unordered
2	-5
10	-1
11	-2147483648

SELECT COUNT(*) FROM part WHERE k = 0 OR k = -5 OR k = 3;
-- rows
2
