-- Answers that once went wrong: aggregates without FROM and over no rows,
-- conditions that read no column (decided once per run, wherever they
-- stand), IS NULL over a comparison of two tables, and IN over a sub-query
-- of 0, 1, 2 and many rows.
CREATE TABLE t1 (a INTEGER, b INTEGER);
INSERT INTO t1 VALUES (3, 10), (1, 30), (2, 10);
CREATE TABLE t3 (a INTEGER, b INTEGER);
CREATE INDEX t3_a ON t3 (a);
INSERT INTO t3 VALUES (3, 10), (1, 30), (2, 10);
CREATE TABLE t (id INTEGER, x INTEGER);
CREATE TABLE u (id INTEGER, y INTEGER);
INSERT INTO t VALUES (1, 5), (2, NULL), (3, 7);
INSERT INTO u VALUES (1, 5), (4, 9);

-- ----- Aggregates without FROM: one implicit row --------------------------

-- same-as-sqlite
SELECT COUNT(*);
-- rows
1

-- same-as-sqlite
SELECT 5 + COUNT(*);
-- rows
6

-- same-as-sqlite
SELECT COUNT(*), COUNT(7), COUNT(NULL), SUM(5), MIN(2), MAX(79), AVG(50), COUNT(*) * 2 + SUM(3);
-- rows
1	1	0	5	2	79	50	5

-- ----- Aggregates over no rows: empty even of a constant ------------------

-- same-as-sqlite
SELECT MAX(79) FROM t1 WHERE a > 100;
-- rows
NULL

-- same-as-sqlite
SELECT SUM(5), MIN(5), AVG(50), COUNT(3), COUNT(*), 5 + COUNT(*), COALESCE(MAX(79), -1) FROM t1 WHERE a > 100;
-- rows
NULL	NULL	NULL	0	0	5	-1

-- same-as-sqlite
SELECT MAX(79), SUM(5), COUNT(3) FROM t1;
-- rows
79	15	3

-- same-as-sqlite
SELECT b, MAX(79) FROM t1 WHERE a > 100 GROUP BY b;
-- rows

-- same-as-sqlite
SELECT MAX(79), COUNT(*) FROM t1 WHERE a > 100 HAVING COUNT(*) = 0;
-- rows
NULL	0

-- ----- A WHERE that reads no column ---------------------------------------

-- same-as-sqlite
SELECT a FROM t1 WHERE 1 = 2;
-- rows

-- same-as-sqlite
SELECT a FROM t1 WHERE 1 = 1;
-- rows unordered
1
2
3

-- same-as-sqlite
SELECT a FROM t1 WHERE NULL IS NOT NULL;
-- rows

-- same-as-sqlite
SELECT a FROM t1 WHERE FALSE;
-- rows

-- same-as-sqlite
SELECT a FROM t1 WHERE 16 IN (2, 5);
-- rows

-- same-as-sqlite
SELECT a FROM t1 WHERE 16 NOT IN (2, 5);
-- rows unordered
1
2
3

-- same-as-sqlite
SELECT a FROM t1 WHERE NOT (1 = 1);
-- rows

-- same-as-sqlite
SELECT a FROM t1 WHERE 1 = 1 AND 2 = 3;
-- rows

-- same-as-sqlite
SELECT a FROM t1 WHERE 1 = 2 OR 2 = 2;
-- rows unordered
1
2
3

-- A NULL keeps no row; TRUE OR NULL is TRUE, NOT NULL is NULL.
-- same-as-sqlite
SELECT a FROM t1 WHERE CAST(NULL AS INTEGER) = 1;
-- rows

-- same-as-sqlite
SELECT a FROM t1 WHERE CAST(NULL AS INTEGER) = 1 OR 1 = 1;
-- rows unordered
1
2
3

-- same-as-sqlite
SELECT a FROM t1 WHERE NOT (CAST(NULL AS INTEGER) = 1);
-- rows

-- Under AND, OR and NOT beside a column.
-- same-as-sqlite
SELECT a FROM t1 WHERE a > 0 AND 1 = 2;
-- rows

-- same-as-sqlite
SELECT a FROM t1 WHERE a > 2 OR 1 = 2;
-- rows
3

-- same-as-sqlite
SELECT a FROM t1 WHERE a > 2 OR 1 = 1;
-- rows unordered
1
2
3

-- same-as-sqlite
SELECT a FROM t1 WHERE a > 2 AND NOT (1 = 2);
-- rows
3

-- same-as-sqlite
SELECT a FROM t1 WHERE a > 2 OR CAST(NULL AS INTEGER) = 1;
-- rows
3

-- same-as-sqlite
SELECT a FROM t1 WHERE NOT (a > 2 AND CAST(NULL AS INTEGER) = 1);
-- rows unordered
1
2

-- Every shape of result: aggregates, the index's count and extremes,
-- DISTINCT, GROUP BY, ORDER BY.
-- same-as-sqlite
SELECT COUNT(*) FROM t1 WHERE 1 = 2;
-- rows
0

-- same-as-sqlite
SELECT COUNT(*) FROM t1 WHERE 1 = 1;
-- rows
3

-- same-as-sqlite
SELECT COUNT(*) FROM t3 WHERE FALSE;
-- rows
0

-- same-as-sqlite
SELECT MAX(a) FROM t3 WHERE 1 = 2;
-- rows
NULL

-- same-as-sqlite
SELECT MIN(a) FROM t3 WHERE 1 = 1;
-- rows
1

-- same-as-sqlite
SELECT DISTINCT b FROM t1 WHERE 1 = 2;
-- rows

-- same-as-sqlite
SELECT b, COUNT(*) FROM t1 WHERE 1 = 2 GROUP BY b;
-- rows

-- same-as-sqlite
SELECT a FROM t3 WHERE 1 = 2 ORDER BY a;
-- rows

-- same-as-sqlite
SELECT a FROM t3 WHERE 2 = 2 ORDER BY a;
-- rows
1
2
3

-- Sub-queries that are constant for the run.
-- same-as-sqlite
SELECT a FROM t1 WHERE EXISTS (SELECT y FROM u WHERE y > 100);
-- rows

-- same-as-sqlite
SELECT a FROM t1 WHERE NOT EXISTS (SELECT y FROM u WHERE y > 100);
-- rows unordered
1
2
3

-- same-as-sqlite
SELECT a FROM t1 WHERE EXISTS (SELECT y FROM u WHERE 1 = 2);
-- rows

-- same-as-sqlite
SELECT a FROM t1 WHERE (SELECT COUNT(*) FROM u) > 5;
-- rows

-- same-as-sqlite
SELECT a FROM t1 WHERE (SELECT COUNT(*) FROM u) > 1;
-- rows unordered
1
2
3

-- same-as-sqlite
SELECT a FROM t1 WHERE (SELECT MAX(y) FROM u WHERE y > 100) > 0;
-- rows

-- Joins, ON and the WHERE of an outer join.
-- same-as-sqlite
SELECT t1.a, u.id FROM t1, u WHERE 1 = 2;
-- rows

-- same-as-sqlite
SELECT t1.a, u.id FROM t1 INNER JOIN u ON 1 = 2;
-- rows

-- same-as-sqlite
SELECT t1.a, u.id FROM t1 LEFT JOIN u ON 1 = 2;
-- rows unordered
1	NULL
2	NULL
3	NULL

-- same-as-sqlite
SELECT t1.a, u.id FROM t1 LEFT JOIN u ON t1.a = u.id AND 1 = 2;
-- rows unordered
1	NULL
2	NULL
3	NULL

-- same-as-sqlite
SELECT t1.a, u.id FROM t1 LEFT JOIN u ON t1.a = u.id WHERE NULL IS NOT NULL;
-- rows

-- same-as-sqlite
SELECT t1.a, u.id FROM t1 LEFT JOIN u ON t1.a = u.id WHERE 1 = 1;
-- rows unordered
1	1
2	NULL
3	NULL

-- same-as-sqlite
SELECT t1.a, u.id FROM t1 LEFT JOIN u ON t1.a = u.id OR 1 = 1;
-- rows unordered
1	1
1	4
2	1
2	4
3	1
3	4

-- HAVING.
-- same-as-sqlite
SELECT b, COUNT(*) FROM t1 GROUP BY b HAVING 1 = 2;
-- rows

-- same-as-sqlite
SELECT b, COUNT(*) FROM t1 GROUP BY b HAVING 1 = 1;
-- rows unordered
10	2
30	1

-- same-as-sqlite
SELECT COUNT(*) FROM t1 HAVING 1 = 2;
-- rows

-- same-as-sqlite
SELECT COUNT(*) FROM t1 HAVING COUNT(*) > 5;
-- rows

-- same-as-sqlite
SELECT COUNT(*) FROM t1 HAVING COUNT(*) > 2;
-- rows
3

-- Inside sub-queries and derived tables.
-- same-as-sqlite
SELECT a FROM t1 WHERE a IN (SELECT id FROM u WHERE 1 = 2);
-- rows

-- same-as-sqlite
SELECT a FROM t1 WHERE a NOT IN (SELECT id FROM u WHERE 1 = 2);
-- rows unordered
1
2
3

-- same-as-sqlite
SELECT a, (SELECT COUNT(*) FROM u WHERE 1 = 2), (SELECT MAX(y) FROM u WHERE FALSE) FROM t1;
-- rows unordered
1	0	NULL
2	0	NULL
3	0	NULL

-- same-as-sqlite
SELECT a FROM t1 WHERE EXISTS (SELECT id FROM u WHERE u.id = t1.a AND 1 = 2);
-- rows

-- same-as-sqlite
SELECT a FROM t1 WHERE EXISTS (SELECT id FROM u WHERE u.id = t1.a AND 1 = 1);
-- rows
1

-- same-as-sqlite
SELECT d.a FROM (SELECT a FROM t1 WHERE 1 = 2) d;
-- rows

-- Decided again at each run: a parameter, a sub-query whose table changed.
-- params 1
SELECT a FROM t1 WHERE ? = 2;
-- rows

-- again 2
-- rows unordered
1
2
3

CREATE TABLE w (id INTEGER);
INSERT INTO w VALUES (1), (2);

-- as @count
SELECT a FROM t1 WHERE (SELECT COUNT(*) FROM w) > 2;
-- rows

INSERT INTO w VALUES (3);

-- again @count
-- rows unordered
1
2
3

-- UPDATE and DELETE: decided before any row changes.
CREATE TABLE d (k INTEGER, v INTEGER);
INSERT INTO d VALUES (1, 1), (2, 2), (3, 3);

UPDATE d SET v = v + 1 WHERE 1 = 2;
-- affected 0

DELETE FROM d WHERE NULL IS NOT NULL;
-- affected 0

UPDATE d SET v = v * 10 WHERE k > 1 AND 1 = 1;
-- affected 2

DELETE FROM d WHERE (SELECT COUNT(*) FROM d) > 2;
-- affected 3

-- same-as-sqlite
SELECT k FROM d;
-- rows

-- ----- IS NULL over a comparison of two tables ----------------------------

-- same-as-sqlite
SELECT t.id, u.id FROM t, u WHERE (u.y = t.x) IS NULL;
-- rows unordered
2	1
2	4

-- same-as-sqlite
SELECT t.id, u.id FROM t, u WHERE (u.y = t.x) IS NOT NULL;
-- rows unordered
1	1
1	4
3	1
3	4

-- same-as-sqlite
SELECT t.id, u.id FROM t, u WHERE (t.x = u.y) IS NULL;
-- rows unordered
2	1
2	4

-- same-as-sqlite
SELECT t.id, u.id FROM t, u WHERE (u.y = t.x) = FALSE;
-- rows unordered
1	4
3	1
3	4

-- same-as-sqlite
SELECT t.id, u.id FROM t, u WHERE COALESCE(u.y = t.x, TRUE);
-- rows unordered
1	1
2	1
2	4

-- same-as-sqlite
SELECT t.id, u.id FROM t INNER JOIN u ON (u.y = t.x) IS NULL;
-- rows unordered
2	1
2	4

-- same-as-sqlite
SELECT t.id, u.id FROM t LEFT JOIN u ON (u.y = t.x) IS NOT NULL;
-- rows unordered
1	1
1	4
2	NULL
3	1
3	4

-- The same through the indexes.
CREATE INDEX t_x ON t (x);
CREATE INDEX u_y ON u (y);

-- same-as-sqlite
SELECT t.id, u.id FROM t, u WHERE (u.y = t.x) IS NULL;
-- rows unordered
2	1
2	4

-- same-as-sqlite
SELECT t.id, u.id FROM t, u WHERE (u.y = t.x) IS NOT NULL;
-- rows unordered
1	1
1	4
3	1
3	4

-- same-as-sqlite
SELECT t.id, u.id FROM t, u WHERE (t.x = u.y) IS NULL AND t.x IS NULL;
-- rows unordered
2	1
2	4

-- same-as-sqlite
SELECT t.id, u.id FROM t LEFT JOIN u ON (u.y = t.x) IS NOT NULL;
-- rows unordered
1	1
1	4
2	NULL
3	1
3	4

-- ----- IN over a sub-query of 0, 1, 2 and many rows -----------------------

CREATE TABLE v (id INTEGER, x INTEGER);
INSERT INTO v VALUES (1, 17), (2, 30);
CREATE TABLE src (id INTEGER, y INTEGER);
CREATE TABLE isrc (id INTEGER, y INTEGER);
CREATE INDEX isrc_y ON isrc (y);

-- No rows.
-- same-as-sqlite
SELECT id FROM v WHERE x IN (SELECT y FROM src);
-- rows

-- same-as-sqlite
SELECT id FROM v WHERE x NOT IN (SELECT y FROM isrc);
-- rows unordered
1
2

-- One row.
INSERT INTO src VALUES (1, 17);
INSERT INTO isrc VALUES (1, 17);

-- same-as-sqlite
SELECT id FROM v WHERE x IN (SELECT y FROM src);
-- rows
1

-- same-as-sqlite
SELECT id FROM v WHERE x NOT IN (SELECT y FROM src);
-- rows
2

-- same-as-sqlite
SELECT id, x IN (SELECT y FROM src), 17 IN (SELECT y FROM src) FROM v;
-- rows unordered
1	TRUE	TRUE
2	FALSE	TRUE

-- same-as-sqlite
SELECT id FROM v WHERE x IN (SELECT DISTINCT y FROM src);
-- rows
1

-- same-as-sqlite
SELECT id FROM v WHERE x IN (SELECT y + 0 FROM src);
-- rows
1

-- same-as-sqlite
SELECT id FROM v WHERE x IN (SELECT y FROM isrc);
-- rows
1

-- same-as-sqlite
SELECT id FROM v WHERE x NOT IN (SELECT y FROM isrc);
-- rows
2

-- same-as-sqlite
SELECT id, x IN (SELECT y FROM isrc) FROM v;
-- rows unordered
1	TRUE
2	FALSE

-- Two rows.
INSERT INTO src VALUES (2, 99);
INSERT INTO isrc VALUES (2, 99);

-- same-as-sqlite
SELECT id FROM v WHERE x IN (SELECT y FROM src);
-- rows
1

-- same-as-sqlite
SELECT id FROM v WHERE x NOT IN (SELECT y FROM isrc);
-- rows
2

-- Many rows, and one of them left by a WHERE (also correlated).
INSERT INTO src VALUES (3, 40), (4, 41), (5, 42), (6, 43), (7, 44), (8, 45), (9, 46), (10, 47), (11, 48), (12, 49);
INSERT INTO isrc SELECT id, y FROM src WHERE id > 2;

-- same-as-sqlite
SELECT id FROM v WHERE x IN (SELECT y FROM src);
-- rows
1

-- same-as-sqlite
SELECT id FROM v WHERE x NOT IN (SELECT y FROM isrc);
-- rows
2

-- same-as-sqlite
SELECT id FROM v WHERE x IN (SELECT y FROM src WHERE id = 1);
-- rows
1

-- same-as-sqlite
SELECT id FROM v WHERE x NOT IN (SELECT y FROM isrc WHERE y < 20);
-- rows
2

-- same-as-sqlite
SELECT id FROM v WHERE x IN (SELECT y FROM src WHERE src.id = v.id);
-- rows
1

-- same-as-sqlite
SELECT id, x IN (SELECT y FROM isrc WHERE isrc.id = v.id) FROM v;
-- rows unordered
1	TRUE
2	FALSE
