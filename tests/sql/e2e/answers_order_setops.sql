-- ORDER BY a column number, DISTINCT over groups, chains of set operations
-- (all operators of equal precedence, left to right, parentheses grouping),
-- set-operation column types, outer columns in every operand, and computed
-- columns of a derived table read by the outer query.
CREATE TABLE t1 (a INTEGER, b INTEGER);
INSERT INTO t1 VALUES (3, 10), (1, 30), (2, 10);

-- ----- ORDER BY a column number ---------------------------------------------

-- same-as-sqlite
SELECT b FROM t1 ORDER BY 1;
-- rows
10
10
30

-- same-as-sqlite
SELECT a, b FROM t1 ORDER BY 2, 1;
-- rows
2	10
3	10
1	30

-- same-as-sqlite
SELECT a, b FROM t1 ORDER BY 2 DESC, 1;
-- rows
1	30
2	10
3	10

-- same-as-sqlite
SELECT * FROM t1 ORDER BY 2, 1 DESC;
-- rows
3	10
2	10
1	30

-- A number names the select item, not a column of the table.
-- same-as-sqlite
SELECT b, a FROM t1 ORDER BY 2;
-- rows
30	1
10	2
10	3

-- same-as-sqlite
SELECT a + 1 AS n, b FROM t1 ORDER BY 1 DESC;
-- rows
4	10
3	10
2	30

-- An expression that is not a bare number sorts by its value.
-- same-as-sqlite
SELECT a FROM t1 ORDER BY 2 + 0, a;
-- rows
1
2
3

SELECT a, b FROM t1 ORDER BY 3;
-- error 700 between 1 and 2

SELECT a, b FROM t1 ORDER BY 0;
-- error 700 between 1 and 2

SELECT a, b FROM t1 ORDER BY -1;
-- error 700 between 1 and 2

SELECT a FROM t1 ORDER BY 2;
-- error 700 between 1 and 1

-- same-as-sqlite
SELECT a FROM t1 UNION SELECT b FROM t1 ORDER BY 1 DESC;
-- rows
30
10
3
2
1

-- same-as-sqlite
SELECT a, b FROM t1 UNION ALL SELECT b, a FROM t1 ORDER BY 2, 1;
-- rows
30	1
10	2
10	3
2	10
3	10
1	30

SELECT a FROM t1 UNION SELECT b FROM t1 ORDER BY 2;
-- error 700 between 1 and 1

-- same-as-sqlite
SELECT b, COUNT(*) FROM t1 GROUP BY b ORDER BY 2 DESC;
-- rows
10	2
30	1

-- same-as-sqlite
SELECT b, SUM(a) FROM t1 GROUP BY b ORDER BY 2;
-- rows
30	1
10	5

-- same-as-sqlite
SELECT DISTINCT b FROM t1 ORDER BY 1 DESC;
-- rows
30
10

CREATE VIEW v1 AS SELECT a, b FROM t1;

-- same-as-sqlite
SELECT * FROM v1 ORDER BY 2 DESC, 1 DESC;
-- rows
1	30
3	10
2	10

-- same-as-sqlite
SELECT b, a FROM v1 WHERE a > 1 ORDER BY 2;
-- rows
10	2
10	3

-- ----- DISTINCT with GROUP BY ---------------------------------------------------

-- same-as-sqlite
SELECT DISTINCT 7 FROM t1 GROUP BY a;
-- rows
7

-- same-as-sqlite
SELECT DISTINCT b FROM t1 GROUP BY a;
-- rows unordered
30
10

-- same-as-sqlite
SELECT DISTINCT COUNT(*) FROM t1 GROUP BY a;
-- rows
1

-- same-as-sqlite
SELECT DISTINCT b, COUNT(*) FROM t1 GROUP BY a, b HAVING COUNT(*) = 1;
-- rows unordered
10	1
30	1

-- same-as-sqlite
SELECT DISTINCT b FROM t1 GROUP BY a ORDER BY 1 DESC;
-- rows
30
10

-- same-as-sqlite
SELECT b FROM t1 GROUP BY a UNION SELECT 99 FROM t1;
-- rows unordered
10
30
99

-- ----- Chains of set operations ---------------------------------------------------

-- same-as-sqlite
SELECT 1 UNION ALL SELECT 1 UNION SELECT 2;
-- rows unordered
1
2

-- same-as-sqlite
SELECT 1 UNION ALL SELECT 1 EXCEPT SELECT 2;
-- rows
1

-- same-as-sqlite
SELECT 1 UNION ALL SELECT 1 INTERSECT SELECT 1;
-- rows
1

-- same-as-sqlite
SELECT b FROM t1 UNION ALL SELECT b FROM t1 UNION SELECT 5 FROM t1;
-- rows unordered
5
10
30

-- same-as-sqlite
SELECT b FROM t1 UNION SELECT 10 FROM t1 UNION ALL SELECT 10 FROM t1;
-- rows unordered
10
30
10
10
10

-- same-as-sqlite
SELECT b FROM t1 EXCEPT SELECT 30 FROM t1 UNION ALL SELECT b FROM t1;
-- rows unordered
10
10
30
10

-- same-as-sqlite
SELECT b FROM t1 UNION ALL SELECT a FROM t1 INTERSECT SELECT b FROM t1;
-- rows unordered
10
30

-- same-as-sqlite
SELECT b FROM t1 UNION ALL SELECT b FROM t1 EXCEPT SELECT 30 FROM t1;
-- rows
10

-- UNION and INTERSECT are of equal precedence: (A UNION B) INTERSECT C.
-- same-as-sqlite
SELECT a FROM t1 UNION SELECT b FROM t1 INTERSECT SELECT 3 FROM t1;
-- rows
3

-- Parentheses group.
SELECT 1 UNION ALL (SELECT 1 UNION SELECT 2);
-- rows unordered
1
1
2

SELECT b FROM t1 EXCEPT (SELECT b FROM t1 UNION ALL SELECT 30 FROM t1);
-- rows

SELECT b FROM t1 UNION ALL (SELECT b FROM t1 INTERSECT SELECT 30 FROM t1);
-- rows unordered
10
30
10
30

SELECT COUNT(*) FROM (SELECT a FROM t1 UNION ALL SELECT a FROM t1 UNION SELECT a FROM t1) s;
-- rows
3

-- ----- Set-operation column types --------------------------------------------------

CREATE TABLE w (s VARCHAR(5));
INSERT INTO w VALUES ('ab');

-- same-as-sqlite
SELECT s FROM w INTERSECT SELECT 'm' FROM w;
-- rows

-- same-as-sqlite
SELECT 'm' FROM w INTERSECT SELECT s FROM w;
-- rows

-- same-as-sqlite
SELECT 'm' FROM w EXCEPT SELECT s FROM w;
-- rows
m

-- same-as-sqlite
SELECT 'm' FROM w UNION SELECT s FROM w;
-- rows unordered
m
ab

-- same-as-sqlite
SELECT 'm' FROM w UNION ALL SELECT 'xy' FROM w INTERSECT SELECT s FROM w;
-- rows

-- same-as-sqlite
SELECT 'm' FROM w UNION ALL SELECT 'x' FROM w UNION ALL SELECT s FROM w INTERSECT SELECT s FROM w;
-- rows
ab

-- ----- Outer columns in every operand ------------------------------------------------

CREATE TABLE t13 (id INTEGER, x INTEGER);
INSERT INTO t13 VALUES (1, 700), (2, 20), (3, 30);

-- same-as-sqlite
SELECT o.id FROM t13 o WHERE o.x IN (SELECT q.x FROM t13 q WHERE q.id = o.id UNION ALL SELECT q.x FROM t13 q WHERE q.id = o.id);
-- rows unordered
1
2
3

-- same-as-sqlite
SELECT o.id FROM t13 o WHERE o.x IN (SELECT q.x FROM t13 q WHERE q.id = 1 UNION SELECT q.x FROM t13 q WHERE q.id = o.id + 1);
-- rows unordered
1

-- same-as-sqlite
SELECT o.id FROM t13 o WHERE EXISTS (SELECT q.id FROM t13 q WHERE q.x > 100 EXCEPT SELECT q.id FROM t13 q WHERE q.id = o.id);
-- rows unordered
2
3

-- same-as-sqlite
SELECT o.id, (SELECT COUNT(*) FROM (SELECT 1 AS k FROM t13 q WHERE q.id < 3 UNION ALL SELECT 2 FROM t13 q WHERE q.id = 3) s) FROM t13 o WHERE o.id = 1;
-- rows
1	3

-- same-as-sqlite
-- Only the second operand reads the outer row: it is generated again for each.
-- same-as-sqlite
SELECT o.id FROM t13 o WHERE o.x IN (SELECT q.x FROM t13 q WHERE q.id = 2 UNION ALL SELECT q.x FROM t13 q WHERE q.id = o.id);
-- rows unordered
1
2
3

-- The operand's own tables are not the first query's: p is unknown there.
SELECT o.id FROM t13 o WHERE o.x IN (SELECT p.x FROM t13 p UNION SELECT q.x FROM t13 q WHERE q.id = p.id);
-- error 700 p

-- ----- Computed columns of a derived table in the outer query -------------------------

CREATE TABLE t (x INTEGER);
INSERT INTO t VALUES (5), (7);

-- same-as-sqlite
SELECT s.v0 FROM (SELECT x + 1 AS v0 FROM t) s WHERE s.v0 > 1;
-- rows unordered
6
8

-- same-as-sqlite
SELECT v0 FROM (SELECT x + 1 AS v0 FROM t) s WHERE v0 > 6;
-- rows
8

-- same-as-sqlite
SELECT s.v0 * 2 FROM (SELECT x + 1 AS v0, x FROM t) s WHERE s.v0 > 1 AND s.x < 7 ORDER BY 1;
-- rows
12

-- same-as-sqlite
SELECT s.v0 FROM (SELECT x + 1 AS v0 FROM t) s WHERE s.v0 > 7 OR s.v0 < 0;
-- rows
8

-- same-as-sqlite
SELECT t2.total FROM (SELECT SUM(x) AS total FROM t) t2 WHERE t2.total > 1;
-- rows
12

-- same-as-sqlite
SELECT s.v0, u.x FROM (SELECT x + 1 AS v0 FROM t) s JOIN t u ON u.x + 1 = s.v0 WHERE s.v0 < 8;
-- rows
6	5
