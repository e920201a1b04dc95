-- The ON of an INNER or LEFT join may name a table of an earlier comma
-- group: both readings of the comma (ours binds looser than JOIN) give the
-- same rows there.
CREATE TABLE t1 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE t2 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE t3 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE t4 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE t5 (a INTEGER, b INTEGER, c INTEGER);
INSERT INTO t1 VALUES (NULL, 0, 1);
INSERT INTO t2 VALUES (2, 2, 3);
INSERT INTO t4 VALUES (2, 2, 2), (NULL, 1, 1);
INSERT INTO t5 VALUES (0, 0, 1);

-- same-as-sqlite
SELECT t4.a FROM t5 LEFT JOIN t3 ON t5.b = t3.b, t4 JOIN t1 ON t3.b IS NULL
  JOIN t2 ON t2.a = t4.b + t1.c;
-- rows
NULL

-- same-as-sqlite
SELECT t4.a FROM t3 RIGHT JOIN t5 ON t5.b = t3.b, t4 JOIN t1 ON t3.b IS NULL
  JOIN t2 ON t2.a = t4.b + t1.c;
-- rows
NULL

-- same-as-sqlite
SELECT t4.a FROM t5 LEFT JOIN t3 ON t5.b = t3.b, t4 JOIN t1 ON (t4.c <> 3 OR t1.a = t3.b)
  JOIN t2 ON t2.a = t4.b + t1.c;
-- rows
NULL

-- same-as-sqlite
SELECT t4.a FROM t3 RIGHT JOIN t5 ON t5.b = t3.b, t4 JOIN t1 ON (t4.c <> 3 OR t1.a = t3.b)
  JOIN t2 ON t2.a = t4.b + t1.c;
-- rows
NULL

CREATE TABLE u1 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE u2 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE u3 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE u4 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE u5 (a INTEGER, b INTEGER, c INTEGER);
INSERT INTO u1 VALUES (NULL, 5, 1), (1, 2, 2);
INSERT INTO u2 VALUES (1, 0, 5);
INSERT INTO u3 VALUES (NULL, 5, 5);
INSERT INTO u4 VALUES (1, 1, 2);

-- same-as-sqlite
SELECT u1.b FROM u3 JOIN u1 ON 1 = 1, u2 JOIN u4 ON u4.c = u1.b + u2.b
  LEFT JOIN u5 ON u5.a = u3.a;
-- rows
2

-- same-as-sqlite
SELECT u1.b FROM u3 JOIN u1 ON 1 = 1, u2 JOIN u4 ON u4.c = u1.b + u2.b
  LEFT JOIN u5 ON u5.a = u4.a;
-- rows
2

-- same-as-sqlite
SELECT u1.b FROM u3 JOIN u1 ON 1 = 1, u2 JOIN u4 ON u4.c = u1.b + u2.b;
-- rows
2

-- A LEFT join below an INNER join names a table of an earlier comma group
-- that a RIGHT join extends with NULLs; the INNER join's first row fails
-- the WHERE, its second must still come.
CREATE TABLE v1 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE v2 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE v3 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE v4 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE v5 (a INTEGER, b INTEGER, c INTEGER);
INSERT INTO v1 VALUES (3, 2, 0);
INSERT INTO v2 VALUES (2, 0, NULL);
INSERT INTO v3 VALUES (0, 1, NULL), (3, 2, 2);

-- same-as-sqlite
SELECT v3.a, v5.b FROM v4 RIGHT JOIN v2 ON v2.c = v2.a, v1 JOIN v3 ON v3.b = v3.c
  LEFT JOIN v5 ON v4.b + v3.a = v5.b;
-- rows
3	NULL

-- same-as-sqlite
SELECT v3.a, v5.b FROM v4 RIGHT JOIN v2 ON v2.c = v2.a, v1 JOIN v3 ON v3.b = v3.c
  LEFT JOIN v5 ON v4.b + v3.a = v5.b WHERE v3.a > 0;
-- rows
3	NULL

-- An INNER join after a LEFT join joins the result so far: it becomes a
-- comma link of the FROM list's first table. A later group's LEFT join
-- names its table, so it comes before that group, not after the groups
-- written before it.
CREATE TABLE w1 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE w2 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE w3 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE w4 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE w5 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE w6 (a INTEGER, b INTEGER, c INTEGER);
INSERT INTO w1 VALUES (7, 7, 7), (8, 8, 8);
INSERT INTO w2 VALUES (0, 0, 0);
INSERT INTO w3 VALUES (0, 1, 2), (1, 5, 3);
INSERT INTO w4 VALUES (0, 0, 5), (1, 0, 1), (2, 1, 0);
INSERT INTO w5 VALUES (1, 0, 0), (2, 0, 0);
INSERT INTO w6 VALUES (0, 1, 0), (1, 2, 0);

-- same-as-sqlite
SELECT w6.a, w5.a, w2.a, w4.a, w3.a, w1.a FROM w6, w5 LEFT JOIN w2 ON w6.b = 1 JOIN w4 ON w4.b = 0,
  w3 LEFT JOIN w1 ON w5.a <> w3.c AND w4.c <> w3.b WHERE w1.a IS NOT NULL AND w6.a = 0;
-- rows unordered
0	1	0	0	0	7
0	1	0	0	0	8
0	1	0	1	1	7
0	1	0	1	1	8
0	2	0	1	1	7
0	2	0	1	1	8

-- same-as-sqlite
SELECT COUNT(*) FROM w6, w5 LEFT JOIN w2 ON w6.b = 1 JOIN w4 ON w4.b = 0,
  w3 LEFT JOIN w1 ON w5.a <> w3.c AND w4.c <> w3.b;
-- rows
22
