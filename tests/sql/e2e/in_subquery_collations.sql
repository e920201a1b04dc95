-- IN and NOT IN over a sub-query of texts compare as the column's collation
-- does: case is ignored when either the tested column or the sub-query's
-- column ignores it, and trailing blanks never count; a prepared query sees
-- its sub-query's table change between its runs.
CREATE TABLE o (id INTEGER PRIMARY KEY, code VARCHAR(10), ci VARCHAR(10) COLLATE ANSI_CI);
CREATE TABLE s (id INTEGER PRIMARY KEY, code VARCHAR(10), ci VARCHAR(10) COLLATE ANSI_CI);
INSERT INTO o VALUES (1, 'abc', 'abc'), (2, 'ABC', 'ABC'), (3, NULL, NULL), (4, 'xyz', 'Xyz'), (5, 'b  ', 'b  '), (6, 'q', 'q');
INSERT INTO s VALUES (1, 'abc', 'ABC'), (2, 'abc', 'aBc'), (3, NULL, NULL), (4, 'XYZ', 'xyz'), (5, 'b', 'B');

SELECT id FROM o WHERE code IN (SELECT code FROM s);
-- rows unordered
1
5

SELECT id FROM o WHERE ci IN (SELECT code FROM s);
-- rows unordered
1
2
4
5

SELECT id FROM o WHERE code IN (SELECT ci FROM s);
-- rows unordered
1
2
4
5

SELECT id FROM o WHERE ci IN (SELECT ci FROM s);
-- rows unordered
1
2
4
5

SELECT id FROM o WHERE code NOT IN (SELECT code FROM s);
-- rows unordered
2
4
6

SELECT id FROM o WHERE ci NOT IN (SELECT code FROM s);
-- rows unordered
6

SELECT id FROM o WHERE code NOT IN (SELECT ci FROM s WHERE id > 100);
-- rows unordered
1
2
4
5
6

-- A table of one row probes once, and a first probe is answered by a
-- search in the sub-query's result, not by a set: the same rules hold.
CREATE TABLE p (id INTEGER PRIMARY KEY, code VARCHAR(10), ci VARCHAR(10) COLLATE ANSI_CI);
INSERT INTO p VALUES (1, 'ABC', 'ABC');

SELECT id FROM p WHERE code IN (SELECT ci FROM s);
-- rows
1

SELECT id FROM p WHERE ci IN (SELECT code FROM s);
-- rows
1

SELECT id FROM p WHERE code IN (SELECT code FROM s);
-- rows

UPDATE p SET code = 'b  ', ci = 'Xyz';

SELECT id FROM p WHERE code IN (SELECT code FROM s);
-- rows
1

SELECT id FROM p WHERE ci NOT IN (SELECT code FROM s);
-- rows

-- as @folded
SELECT id FROM o WHERE ci IN (SELECT code FROM s);
-- rows unordered
1
2
4
5

INSERT INTO s VALUES (6, 'Q', 'Q');

-- again @folded
-- rows unordered
1
2
4
5
6

DELETE FROM s WHERE code <> 'Q';

-- again @folded
-- rows unordered
6
