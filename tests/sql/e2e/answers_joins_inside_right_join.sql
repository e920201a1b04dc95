-- Answers of RIGHT joins whose inner side is itself a join: in
-- x JOIN y ON ... RIGHT JOIN z ON ..., the INNER join and the RIGHT join's
-- condition choose the rows of x and y that z's rows take; a z row they
-- find none for stands once, with x and y NULL. None of their terms may
-- filter the whole result, nor may x be walked below y's NULL row.
CREATE TABLE t1 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE t2 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE t3 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE e (a INTEGER, b INTEGER, c INTEGER);
INSERT INTO t1 VALUES (7, 7, 7);
INSERT INTO t2 VALUES (0, 3, 2), (1, 3, 2);
INSERT INTO t3 VALUES (5, 0, 1);

-- Both tables of the inner side empty: every z row stands once.
-- same-as-sqlite
SELECT e.a, e.b, t2.a FROM e JOIN e AS f ON f.a = f.c RIGHT JOIN t2 ON f.c = 1 AND t2.a = f.b ORDER BY 3;
-- rows
NULL	NULL	0
NULL	NULL	1

-- Terms naming one table of the inner side, of either join.
-- same-as-sqlite
SELECT t1.a, t3.a, t2.a FROM t1 JOIN t3 ON t3.a = 5 RIGHT JOIN t2 ON t2.a = t3.b ORDER BY 3;
-- rows
7	5	0
NULL	NULL	1

-- same-as-sqlite
SELECT t1.a, t3.a, t2.a FROM t1 JOIN t3 ON t3.a = 6 RIGHT JOIN t2 ON t2.a = t3.b ORDER BY 3;
-- rows
NULL	NULL	0
NULL	NULL	1

-- same-as-sqlite
SELECT t1.a, t3.a, t2.a FROM t1 JOIN t3 ON t1.a = 8 RIGHT JOIN t2 ON t2.a = t3.b ORDER BY 3;
-- rows
NULL	NULL	0
NULL	NULL	1

-- same-as-sqlite
SELECT t1.a, t3.a, t2.a FROM t1 JOIN t3 ON t3.a = t3.a RIGHT JOIN t2 ON t2.a = t3.b AND t3.c = 2 ORDER BY 3;
-- rows
NULL	NULL	0
NULL	NULL	1

-- An inner join with nothing to test: the table below the inner side's
-- NULL row is NULL too, not walked.
-- same-as-sqlite
SELECT t1.a, t3.a, t2.a FROM t1 JOIN t3 ON 1 = 1 RIGHT JOIN t2 ON t2.a = t3.b AND t3.c = 2 ORDER BY 3;
-- rows
NULL	NULL	0
NULL	NULL	1

-- same-as-sqlite
SELECT t1.a, t3.a, t2.a FROM t1 JOIN t3 ON 1 = 1 RIGHT JOIN t2 ON t2.a = t3.b ORDER BY 3;
-- rows
7	5	0
NULL	NULL	1

-- A term joining the two tables of the inner side.
-- same-as-sqlite
SELECT t1.a, t3.a, t2.a FROM t1 JOIN t3 ON t3.a = t1.b - 2 RIGHT JOIN t2 ON t2.a = t3.b ORDER BY 3;
-- rows
7	5	0
NULL	NULL	1

-- same-as-sqlite
SELECT t1.a, t3.a, t2.a FROM t1 JOIN t3 ON t3.a = t1.b RIGHT JOIN t2 ON t2.a = t3.b ORDER BY 3;
-- rows
NULL	NULL	0
NULL	NULL	1

-- A WHERE term still filters the whole result.
-- same-as-sqlite
SELECT t1.a, t3.a, t2.a FROM t1 JOIN t3 ON t3.a = 5 RIGHT JOIN t2 ON t2.a = t3.b WHERE t3.a IS NULL;
-- rows
NULL	NULL	1

-- The RIGHT join's condition names the table the INNER join brings in: a
-- z row's match needs that table's row too.
-- same-as-sqlite
SELECT t1.a, t3.a, t2.a FROM t1 JOIN t3 ON t3.b = t3.b RIGHT JOIN t2 ON t1.c = t3.a AND t2.a = t3.b ORDER BY 3;
-- rows
NULL	NULL	0
NULL	NULL	1

-- same-as-sqlite
SELECT t1.a, t3.a, t2.a FROM t1 JOIN t3 ON t3.b = t3.b RIGHT JOIN t2 ON t1.c = t3.a + 2 AND t2.a = t3.b ORDER BY 3;
-- rows
7	5	0
NULL	NULL	1

-- same-as-sqlite
SELECT t1.a, t3.a, t2.a FROM t1 JOIN t3 ON t3.b = t3.b RIGHT JOIN t2 ON t1.c = 8 AND t2.a = t3.b ORDER BY 3;
-- rows
NULL	NULL	0
NULL	NULL	1

-- A comma after the RIGHT join joins its whole result: an empty table
-- there leaves no row, the z rows the inner side found none for included.
-- same-as-sqlite
SELECT t1.a, t3.a, t2.a, e.a FROM t1 JOIN t3 ON t3.a = t1.b - 2 RIGHT JOIN t2 ON t2.a = t3.b, e;
-- rows

-- same-as-sqlite
SELECT t1.a, t3.a, t2.a, f.a FROM t1 JOIN t3 ON t3.a = t1.b - 2 RIGHT JOIN t2 ON t2.a = t3.b, t1 AS f ORDER BY 3;
-- rows
7	5	0	7
NULL	NULL	1	7

-- A LEFT join written before the RIGHT join is part of its inner side,
-- NULL with it; one written after still joins the row.
-- same-as-sqlite
SELECT t1.a, e.a, t2.a, f.a FROM e LEFT JOIN t1 ON e.b IS NULL RIGHT JOIN t2 ON e.a IS NULL LEFT JOIN t3 AS f ON t1.c IS NULL ORDER BY 3;
-- rows
NULL	NULL	0	5
NULL	NULL	1	5
