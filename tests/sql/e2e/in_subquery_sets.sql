-- IN and NOT IN over a sub-query, on the three ways it is answered: an
-- integer column with an index (walked per member), one without (tested in
-- the row), and texts (a set of the result's values); NULLs in the result
-- and in the tested column, duplicates, an empty result, and a prepared
-- query whose sub-query's table changes between its runs. A NULL tested
-- value is never IN nor NOT IN, not even an empty result, and NOT IN passes
-- over the result's NULLs: those cases differ from SQLite by design.
CREATE TABLE o (id INTEGER PRIMARY KEY, k INTEGER, ik INTEGER, code VARCHAR(10));
CREATE INDEX o_ik ON o (ik);
CREATE TABLE s (id INTEGER PRIMARY KEY, v INTEGER, code VARCHAR(10));
INSERT INTO o VALUES (1, 10, 10, 'abc'), (2, 20, 20, 'ABC'), (3, NULL, NULL, NULL), (4, 30, 30, 'xyz'), (5, 40, 40, 'b');
INSERT INTO s VALUES (1, 10, 'abc'), (2, 10, 'abc'), (3, NULL, NULL), (4, 30, 'XYZ');

-- same-as-sqlite
SELECT id FROM o WHERE k IN (SELECT v FROM s);
-- rows unordered
1
4

-- same-as-sqlite
SELECT id FROM o WHERE ik IN (SELECT v FROM s);
-- rows unordered
1
4

-- same-as-sqlite
SELECT id FROM o WHERE code IN (SELECT code FROM s);
-- rows unordered
1

-- same-as-sqlite
SELECT id FROM o WHERE k NOT IN (SELECT v FROM s WHERE v IS NOT NULL);
-- rows unordered
2
5

-- same-as-sqlite
SELECT id FROM o WHERE ik NOT IN (SELECT v FROM s WHERE v IS NOT NULL);
-- rows unordered
2
5

-- same-as-sqlite
SELECT id FROM o WHERE code NOT IN (SELECT code FROM s WHERE code IS NOT NULL);
-- rows unordered
2
4
5

SELECT id FROM o WHERE k NOT IN (SELECT v FROM s);
-- rows unordered
2
5

SELECT id FROM o WHERE ik NOT IN (SELECT v FROM s);
-- rows unordered
2
5

SELECT id FROM o WHERE code NOT IN (SELECT code FROM s);
-- rows unordered
2
4
5

-- same-as-sqlite
SELECT id FROM o WHERE k IN (SELECT v FROM s WHERE v > 100);
-- rows unordered

-- same-as-sqlite
SELECT id FROM o WHERE ik IN (SELECT v FROM s WHERE v > 100);
-- rows unordered

-- same-as-sqlite
SELECT id FROM o WHERE code IN (SELECT code FROM s WHERE id > 100);
-- rows unordered

SELECT id FROM o WHERE k NOT IN (SELECT v FROM s WHERE v > 100);
-- rows unordered
1
2
4
5

SELECT id FROM o WHERE ik NOT IN (SELECT v FROM s WHERE v > 100);
-- rows unordered
1
2
4
5

SELECT id FROM o WHERE code NOT IN (SELECT code FROM s WHERE id > 100);
-- rows unordered
1
2
4
5

-- as @codes
SELECT id FROM o WHERE code IN (SELECT code FROM s);
-- rows unordered
1

-- as @keys
SELECT id FROM o WHERE ik IN (SELECT v FROM s);
-- rows unordered
1
4

INSERT INTO s VALUES (5, 40, 'b');

-- again @codes
-- rows unordered
1
5

-- again @keys
-- rows unordered
1
4
5

DELETE FROM s WHERE v = 10;

-- again @codes
-- rows unordered
5

-- again @keys
-- rows unordered
4
5

DELETE FROM s;

-- again @codes
-- rows unordered

-- again @keys
-- rows unordered
