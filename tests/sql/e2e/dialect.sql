-- Where this dialect answers otherwise than SQLite by design (the runner's
-- list of known differences), shown on this engine alone.
CREATE TABLE t (id INTEGER, n INTEGER, s VARCHAR(10), d INTEGER DEFAULT 7);
INSERT INTO t VALUES (1, 1, 'a  ', 1), (2, 2, 'b', 2), (3, NULL, 'A', 3);

-- integer / integer is FLOAT
SELECT 7 / 2 FROM t WHERE id = 1;
-- rows
3.5

-- AVG of integers truncates
SELECT AVG(n) FROM t;
-- rows
1

-- "+" joins texts
SELECT s + '|' FROM t WHERE id = 2;
-- rows
b|

-- trailing blanks are ignored in comparisons
SELECT id FROM t WHERE s = 'a';
-- rows
1

-- IN and NOT IN skip the NULLs of their list: 1 NOT IN (2, NULL) is TRUE
SELECT id FROM t WHERE n IN (2, CAST(NULL AS INTEGER)) ORDER BY id;
-- rows
2

SELECT id FROM t WHERE n NOT IN (2, CAST(NULL AS INTEGER)) ORDER BY id;
-- rows
1

-- an explicit NULL into a defaulted column stores the default
INSERT INTO t (id, d) VALUES (4, NULL);
-- affected 1

SELECT d FROM t WHERE id = 4;
-- rows
7

-- INTEGER is 32-bit: overflow raises
SELECT n + 2147483647 FROM t WHERE id = 1;
-- error 1011 out of the range of permissible values for the Integer type
