-- Answers of joins whose ON condition names a table on another branch of
-- the join tree: a table joined through a comma or an outer join before
-- it. The walk joins a table's links in order, so the branch holding the
-- named table must have taken its row before the condition reads it, in
-- whatever order the tables were tried by the optimizer.
CREATE TABLE t1 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE t2 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE t3 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE t4 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE t5 (a INTEGER, b INTEGER, c INTEGER);
INSERT INTO t1 VALUES (3, 1, 2);
INSERT INTO t2 VALUES (NULL, 1, 1);
INSERT INTO t3 VALUES (0, NULL, 1);
INSERT INTO t4 VALUES (0, 2, 2), (NULL, 0, 2);
INSERT INTO t5 VALUES (3, 2, 0);

-- A comma group whose JOIN's ON names a table LEFT-joined in the group
-- before it: every row of the first table stands, whichever the optimizer
-- tried first as the driver.
-- same-as-sqlite
SELECT t4.a, t1.a, t2.a, t3.a, t5.a FROM t4, t1 LEFT JOIN t2 ON t2.c = 1, t3 JOIN t5 ON (t2.b = 1 OR t3.b = 1);
-- rows unordered
0	3	NULL	0	3
NULL	3	NULL	0	3

-- The LEFT join's NULL row read by the later ON.
-- same-as-sqlite
SELECT t4.a, t1.a, t2.a, t3.a, t5.a FROM t4, t1 LEFT JOIN t2 ON t2.c = 7, t3 JOIN t5 ON (t2.b IS NULL OR t3.b = 1);
-- rows unordered
0	3	NULL	0	3
NULL	3	NULL	0	3

-- same-as-sqlite
SELECT t4.a, t1.a, t2.a, t3.a, t5.a FROM t4, t1 LEFT JOIN t2 ON t2.c = 1, t3 LEFT JOIN t5 ON (t2.b = 1 OR t3.b = 1);
-- rows unordered
0	3	NULL	0	3
NULL	3	NULL	0	3

CREATE TABLE a1 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE a2 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE a3 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE a4 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE a6 (a INTEGER, b INTEGER, c INTEGER);
INSERT INTO a1 VALUES (NULL, NULL, 0);
INSERT INTO a2 VALUES (0, NULL, 1);
INSERT INTO a3 VALUES (NULL, 1, 2);
INSERT INTO a4 VALUES (NULL, 1, 2), (2, 0, 0);
INSERT INTO a6 VALUES (NULL, 1, 0);

-- INNER joins written after a LEFT join filter its result: they hang on
-- the chain's start as written, so a later ON reads the rows of both.
-- same-as-sqlite
SELECT a1.c, a2.a, a3.c, a6.c FROM a1 LEFT JOIN a4 ON 1 = 1 JOIN a2 ON a4.c = a2.a JOIN a6 ON 1 = 1 LEFT JOIN a3 ON a2.a = a6.c;
-- rows unordered
0	0	2	0

-- same-as-sqlite
SELECT a1.c, a2.a, a3.c, a6.c FROM a1 LEFT JOIN a4 ON a4.b IS NOT NULL JOIN a2 ON a4.c = a2.a JOIN a6 ON a2.c IS NOT NULL LEFT JOIN a3 ON a2.a = a6.c OR a3.a = a1.a;
-- rows unordered
0	0	2	0

CREATE TABLE b1 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE b2 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE b3 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE b4 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE b6 (a INTEGER, b INTEGER, c INTEGER);
INSERT INTO b3 VALUES (NULL, NULL, NULL);
INSERT INTO b4 VALUES (0, 1, 3);
INSERT INTO b6 VALUES (3, 1, 3), (3, 3, 0);

-- A LEFT join whose ON names the LEFT-joined table of the comma group
-- before it, and a LEFT join below it naming the comma's own table: the
-- lower ON reads that table's row, not one the walk has not reached yet.
-- same-as-sqlite
SELECT b4.c, b6.c FROM b3 LEFT JOIN b2 ON 1 = 1, b6 LEFT JOIN b1 ON b2.b = b1.c LEFT JOIN b4 ON b6.c = b4.c OR b1.a = 1;
-- rows unordered
3	3
NULL	0

-- same-as-sqlite
SELECT b4.c, b6.c FROM b3 LEFT JOIN b2 ON b2.a IS NULL, b6 LEFT JOIN b1 ON b2.b = b1.c LEFT JOIN b4 ON b6.c = b4.c AND b1.a IS NULL;
-- rows unordered
3	3
NULL	0
