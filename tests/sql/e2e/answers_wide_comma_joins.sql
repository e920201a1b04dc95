-- Comma joins of many tables with their join terms in the WHERE list, in
-- any written order: the rows do not depend on where a term is applied.
CREATE TABLE t2 (a2 INTEGER);
CREATE TABLE t3 (c3 INTEGER);
CREATE TABLE t4 (b4 INTEGER);
CREATE TABLE t5 (a5 INTEGER);
CREATE TABLE t6 (d6 INTEGER);
CREATE TABLE t8 (e8 INTEGER);
CREATE TABLE t9 (d9 INTEGER);
INSERT INTO t6 VALUES (790);
INSERT INTO t5 VALUES (421);
INSERT INTO t9 VALUES (790);
INSERT INTO t4 VALUES (288);
INSERT INTO t2 VALUES (543);
INSERT INTO t8 VALUES (919);
INSERT INTO t8 VALUES (421);

-- A term moved onto a link whose table hangs below the other table's
-- branch once the smallest table leads.
-- same-as-sqlite
SELECT e8 FROM t8, t6, t9, t2, t4, t5 WHERE e8 = a5 AND d6 = d9;
-- rows
421

-- same-as-sqlite
SELECT e8 FROM t8 JOIN t6 ON 1 = 1 JOIN t9 ON d6 = d9 JOIN t2 ON 1 = 1 JOIN t4 ON 1 = 1 JOIN t5 ON e8 = a5;
-- rows
421

-- The moved term's tables at either end of the chain, and next to each
-- other.
-- same-as-sqlite
SELECT e8 FROM t5, t6, t9, t2, t4, t8 WHERE e8 = a5 AND d6 = d9;
-- rows
421

-- same-as-sqlite
SELECT e8 FROM t6, t9, t2, t4, t8, t5 WHERE a5 = e8 AND d9 = d6;
-- rows
421

-- same-as-sqlite
SELECT e8, d6 FROM t2, t4, t8, t5, t6, t9 WHERE e8 = a5 AND d6 = d9;
-- rows
421	790

INSERT INTO t8 VALUES (421);
INSERT INTO t8 VALUES (5);
INSERT INTO t5 VALUES (5);
INSERT INTO t5 VALUES (6);
INSERT INTO t6 VALUES (1);
INSERT INTO t6 VALUES (790);
INSERT INTO t9 VALUES (1);
INSERT INTO t9 VALUES (2);
INSERT INTO t2 VALUES (7);
INSERT INTO t3 VALUES (543);
INSERT INTO t3 VALUES (7);
INSERT INTO t3 VALUES (8);
INSERT INTO t4 VALUES (289);

-- Two separate groups, with unconstrained tables between them.
-- same-as-sqlite
SELECT e8, a5, d6, d9, b4 FROM t8, t4, t6, t2, t9, t5 WHERE e8 = a5 AND d6 = d9 AND a2 = 543;
-- rows unordered
421	421	790	790	288
421	421	790	790	288
421	421	790	790	288
421	421	790	790	288
421	421	790	790	289
421	421	790	790	289
421	421	790	790	289
421	421	790	790	289
421	421	1	1	288
421	421	1	1	288
421	421	1	1	289
421	421	1	1	289
5	5	790	790	288
5	5	790	790	288
5	5	790	790	289
5	5	790	790	289
5	5	1	1	288
5	5	1	1	289

-- Three groups.
-- same-as-sqlite
SELECT COUNT(*), SUM(e8), SUM(d6), SUM(c3) FROM t3, t8, t6, t4, t9, t5, t2
WHERE e8 = a5 AND d6 = d9 AND a2 = c3;
-- rows
36	10164	18972	9900

-- A term naming three tables, one of them in another group.
-- same-as-sqlite
SELECT COUNT(*) FROM t9, t2, t8, t3, t5, t6 WHERE e8 = a5 AND d6 = d9 AND a2 = c3 AND d9 > a2;
-- rows
12

-- An index on one side of a term, then on both.
CREATE INDEX t8_e8 ON t8 (e8);
-- same-as-sqlite
SELECT e8, a5, d6, d9 FROM t8, t6, t9, t2, t4, t5 WHERE e8 = a5 AND d6 = d9 AND b4 = 288 AND a2 = 543;
-- rows unordered
421	421	790	790
421	421	790	790
421	421	790	790
421	421	790	790
421	421	1	1
421	421	1	1
5	5	790	790
5	5	790	790
5	5	1	1

-- same-as-sqlite
SELECT e8 FROM t5, t6, t9, t2, t4, t8 WHERE e8 = a5 AND d6 = d9 AND a2 = 543 AND b4 = 288;
-- rows unordered
421
421
421
421
421
421
5
5
5

CREATE INDEX t5_a5 ON t5 (a5);
CREATE INDEX t6_d6 ON t6 (d6);
-- same-as-sqlite
SELECT COUNT(*), SUM(e8), SUM(d6), SUM(c3) FROM t3, t8, t6, t4, t9, t5, t2
WHERE e8 = a5 AND d6 = d9 AND a2 = c3;
-- rows
36	10164	18972	9900

-- same-as-sqlite
SELECT e8 FROM t8, t6, t9, t2, t4, t5 WHERE e8 = a5 AND d6 = d9 AND a2 = 543 AND b4 = 288;
-- rows unordered
421
421
421
421
421
421
5
5
5

-- Joins written with ON in an order the walk does not keep: a condition
-- naming three tables, a sub-query in a condition, a star around one
-- table, and a table the others do not join.
-- same-as-sqlite
SELECT COUNT(*), SUM(e8), SUM(c3) FROM t2 JOIN t3 ON a2 = c3 JOIN t8 ON 1 = 1 JOIN t5 ON e8 = a5 AND a5 + c3 > 500;
-- rows
3	847	1629

-- same-as-sqlite
SELECT e8, d6 FROM t6 JOIN t8 ON d6 > e8 JOIN t5 ON a5 = e8 AND a5 IN (SELECT a5 FROM t5 WHERE a5 < d6) ORDER BY 1, 2;
-- rows
5	790
5	790
421	790
421	790
421	790
421	790

-- same-as-sqlite
SELECT COUNT(*) FROM t8, t5, t6, t9, t4 WHERE e8 = a5 AND a5 < (SELECT MAX(d9) FROM t9 WHERE d9 <= d6) AND d6 = d9;
-- rows
12

-- A prepared join run again after its tables change size walks them in a
-- new order (the smallest table, then the one it joins) with the same rows.
CREATE TABLE p1 (k INTEGER, v INTEGER);
CREATE TABLE p2 (k INTEGER, v INTEGER);
CREATE TABLE p3 (k INTEGER, v INTEGER);
INSERT INTO p1 VALUES (1, 10), (2, 20);
INSERT INTO p2 VALUES (1, 100), (2, 200), (3, 300);
INSERT INTO p3 VALUES (100, 7), (200, 8), (300, 9), (400, 10);
-- as @grow
SELECT p1.k, p3.v FROM p3, p2, p1 WHERE p1.k = p2.k AND p2.v = p3.k;
-- rows unordered
1	7
2	8

INSERT INTO p1 VALUES (3, 30), (4, 40), (5, 50), (6, 60), (7, 70);
DELETE FROM p3 WHERE v > 7;
-- again @grow
-- rows unordered
1	7

INSERT INTO p3 VALUES (300, 9);
-- again @grow
-- rows unordered
1	7
3	9

-- A join condition whose sub-query reads a table before the join's stays
-- with the join (as a filter of its table alone it kept the answer of that
-- table's first row), and its table is walked below every table placed
-- before it.
CREATE TABLE q1 (k INTEGER);
CREATE TABLE q2 (k INTEGER);
CREATE TABLE q3 (k INTEGER);
CREATE TABLE qs (x INTEGER, y INTEGER);
INSERT INTO q1 VALUES (1);
INSERT INTO q2 VALUES (1), (2);
INSERT INTO q3 VALUES (10), (20), (30);
INSERT INTO qs VALUES (10, 1), (20, 2), (30, 2);
-- same-as-sqlite
SELECT q2.k, q3.k FROM q1 JOIN q2 ON q2.k >= q1.k JOIN q3 ON q3.k IN (SELECT x FROM qs WHERE qs.y = q2.k);
-- rows unordered
1	10
2	20
2	30

-- The same in the written order (SQLite has no NOJOINOPTIMIZE).
SELECT q2.k, q3.k FROM q2 JOIN q3 ON q3.k IN (SELECT x FROM qs WHERE qs.y = q2.k) NOJOINOPTIMIZE;
-- rows unordered
1	10
2	20
2	30

-- The same when the sub-query reads the joined table and the tested value
-- is the table before it.
-- same-as-sqlite
SELECT q2.k, q3.k FROM q2 JOIN q3 ON q2.k IN (SELECT y FROM qs WHERE qs.x = q3.k);
-- rows unordered
1	10
2	20
2	30

-- An INNER join whose condition names only the table before it stays a
-- link of its own: its table is walked (it stood on its first row).
CREATE TABLE j1 (k INTEGER);
CREATE TABLE j2 (k INTEGER);
CREATE TABLE j3 (k INTEGER);
INSERT INTO j1 VALUES (0), (0), (1);
INSERT INTO j2 VALUES (1), (2), (3);
INSERT INTO j3 VALUES (0), (5);
-- same-as-sqlite
SELECT COUNT(*), SUM(j2.k) FROM j1 JOIN j2 ON j1.k < 1 JOIN j3 ON j3.k = j1.k;
-- rows
6	12

-- same-as-sqlite
SELECT COUNT(*) FROM j1 JOIN j2 ON j1.k < 1 JOIN j3 ON j3.k = j1.k LEFT JOIN j3 j4 ON j4.k = j2.k;
-- rows
6
