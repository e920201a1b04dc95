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
