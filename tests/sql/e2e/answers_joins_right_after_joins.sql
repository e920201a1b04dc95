-- A RIGHT join written after a chain of other joins keeps the whole chain
-- as its inner side: a row of the chain stands only where every join of
-- the chain holds, and each row of the RIGHT join's table stands once
-- at least.
CREATE TABLE t1 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE t2 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE t3 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE t4 (a INTEGER, b INTEGER, c INTEGER);
INSERT INTO t1 VALUES (1, 2, 1), (0, 2, 2);
INSERT INTO t2 VALUES (0, NULL, 0);
INSERT INTO t3 VALUES (2, NULL, 1);
INSERT INTO t4 VALUES (NULL, 1, 2);

-- same-as-sqlite
SELECT t1.a, t3.c FROM t1 JOIN t4 ON t4.c = t1.b AND t1.a IS NOT NULL AND t4.a IS NULL
  JOIN t3 ON t3.c = t4.b AND t3.c = t1.a RIGHT JOIN t2 ON t2.a <> t4.c OR t2.c = 2;
-- rows unordered
1	1

SELECT t1.a, t3.c FROM t1 JOIN t4 ON t4.c = t1.b AND t1.a IS NOT NULL AND t4.a IS NULL
  JOIN t3 ON t3.c = t4.b AND t3.c = t1.a RIGHT JOIN t2 ON t2.a <> t4.c OR t2.c = 2;
-- plan right_after_joins_a

CREATE TABLE u1 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE u2 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE u3 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE u4 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE u5 (a INTEGER, b INTEGER, c INTEGER);
INSERT INTO u1 VALUES (0, NULL, 1);
INSERT INTO u2 VALUES (1, 2, 2);
INSERT INTO u3 VALUES (2, 2, 2);
INSERT INTO u4 VALUES (1, 2, 0);
INSERT INTO u5 VALUES (3, 3, 2), (1, 0, 2);

-- same-as-sqlite
SELECT u1.a, u5.a FROM u2 JOIN u4 ON u4.b = u2.b JOIN u3 ON u3.a <> u4.c AND u3.b = u4.b
  JOIN u5 ON u3.c IS NULL OR u5.a <> u2.b RIGHT JOIN u1 ON u1.a = u2.a + u5.a OR u4.b = 2;
-- rows unordered
0	3
0	1

SELECT u1.a, u5.a FROM u2 JOIN u4 ON u4.b = u2.b JOIN u3 ON u3.a <> u4.c AND u3.b = u4.b
  JOIN u5 ON u3.c IS NULL OR u5.a <> u2.b RIGHT JOIN u1 ON u1.a = u2.a + u5.a OR u4.b = 2;
-- plan right_after_joins_b

CREATE TABLE v1 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE v2 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE v3 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE v4 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE v5 (a INTEGER, b INTEGER, c INTEGER);
INSERT INTO v1 VALUES (NULL, 3, 1);
INSERT INTO v2 VALUES (1, 2, 3);
INSERT INTO v3 VALUES (1, NULL, 0);
INSERT INTO v4 VALUES (2, 2, 3), (NULL, 2, 2);
INSERT INTO v5 VALUES (2, 0, NULL), (1, 3, 2);

-- A comma before the joined group: the comma's table joins every row of
-- the group.
SELECT v4.a, v5.a FROM v2, v1 JOIN v5 ON v1.a IS NULL
  JOIN v4 ON v5.c IS NULL OR v1.b IS NULL RIGHT JOIN v3 ON v3.c < v4.b AND v4.c IS NOT NULL;
-- rows unordered
2	2
NULL	2

SELECT v4.a, v5.a FROM v2, v1 JOIN v5 ON v1.a IS NULL
  JOIN v4 ON v5.c IS NULL OR v1.b IS NULL RIGHT JOIN v3 ON v3.c < v4.b AND v4.c IS NOT NULL;
-- plan right_after_joins_c

-- An INNER join written after a LEFT join and before a RIGHT join joins
-- the result so far: where an earlier RIGHT join turns the chain's start
-- round, that is the table the earlier RIGHT join keeps whole, not the
-- start it extends with NULLs. Every row of the last RIGHT join's table
-- stands, here with an empty inner side.
CREATE TABLE w1 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE w2 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE w3 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE w4 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE w5 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE w6 (a INTEGER, b INTEGER, c INTEGER);
INSERT INTO w3 VALUES (0, 2, 3);

-- same-as-sqlite
SELECT w5.b, w4.c, w5.c FROM w5 RIGHT JOIN w1 ON w1.b = w5.c AND w5.c IS NULL JOIN w6 ON w6.a < w1.a
  LEFT JOIN w4 ON w4.c = 2 JOIN w2 ON w2.c < 3 RIGHT JOIN w3 ON w3.c = w6.b;
-- rows unordered
NULL	NULL	NULL

INSERT INTO w1 VALUES (2, 1, 0);
INSERT INTO w2 VALUES (0, 0, 0), (1, 1, 5);
INSERT INTO w4 VALUES (1, 1, 2);
INSERT INTO w6 VALUES (1, 3, 0), (0, 3, 1);

-- same-as-sqlite
SELECT w5.b, w4.c, w2.a, w6.a FROM w5 RIGHT JOIN w1 ON w1.b = w5.c AND w5.c IS NULL JOIN w6 ON w6.a < w1.a
  LEFT JOIN w4 ON w4.c = 2 JOIN w2 ON w2.c < 3 RIGHT JOIN w3 ON w3.c = w6.b;
-- rows unordered
NULL	2	0	1
NULL	2	0	0
