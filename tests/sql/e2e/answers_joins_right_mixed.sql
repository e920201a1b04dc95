-- Answers of RIGHT joins mixed with other joins in one FROM list: an ON
-- under OR naming two tables of the RIGHT join's inner side, an INNER join
-- written between a LEFT and a RIGHT join, and a later comma group whose
-- JOIN names a table the RIGHT join extends with NULLs.
CREATE TABLE r1 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE r2 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE r3 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE r4 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE r5 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE r6 (a INTEGER, b INTEGER, c INTEGER);
INSERT INTO r2 VALUES (0, NULL, NULL), (NULL, 3, 3);
INSERT INTO r4 VALUES (3, 1, 2);
INSERT INTO r5 VALUES (1, 1, 0), (2, 0, 2);

-- The whole ON is one OR naming both tables of the inner side: it is
-- tested once both have their rows.
-- same-as-sqlite
SELECT r2.a, r4.a, r5.a FROM r5 JOIN r4 ON r5.a = r4.c RIGHT JOIN r2 ON (r5.b = r2.a OR r4.c = r2.b);
-- rows unordered
0	3	2
NULL	NULL	NULL

-- same-as-sqlite
SELECT r2.a, r4.a, r5.a FROM r5 JOIN r4 ON r5.a = r4.c RIGHT JOIN r2 ON r5.b = r2.a AND r4.c = 2;
-- rows unordered
0	3	2
NULL	NULL	NULL

-- same-as-sqlite
SELECT r2.a, r4.a, r5.a FROM r5 JOIN r4 ON 1 = 1 RIGHT JOIN r2 ON (r5.b = r2.a OR r4.c = r2.b) AND r5.c = 2;
-- rows unordered
0	3	2
NULL	NULL	NULL

-- An INNER join between a LEFT and a RIGHT join filters the RIGHT join's
-- inner side, not the result: every row of the RIGHT join's table stands.
CREATE TABLE s1 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE s2 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE s4 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE s5 (a INTEGER, b INTEGER, c INTEGER);
INSERT INTO s4 VALUES (NULL, 1, 3), (5, 5, 2);
INSERT INTO s5 VALUES (7, 7, 2);
INSERT INTO s1 VALUES (1, 1, 0), (2, 2, 1);

-- same-as-sqlite
SELECT s1.a, s4.a, s5.a FROM s5 LEFT JOIN s2 ON s5.b IS NULL JOIN s1 ON s1.c = 0 RIGHT JOIN s4 ON s4.c = s5.c;
-- rows unordered
NULL	NULL	NULL
1	5	7

-- Where that INNER join's ON names the LEFT-joined table, it is tested
-- once that table has its row or its NULL row.
-- same-as-sqlite
SELECT s1.a, s4.a, s5.a FROM s5 LEFT JOIN s2 ON s5.b IS NULL JOIN s1 ON s1.c = s2.c RIGHT JOIN s4 ON s4.c = s5.c;
-- rows unordered
NULL	NULL	NULL
NULL	5	NULL

-- The same after a RIGHT join.
-- same-as-sqlite
SELECT s1.a, s4.a, s5.a FROM s2 RIGHT JOIN s5 ON s5.b = s2.b JOIN s1 ON s1.c = 1 RIGHT JOIN s4 ON s4.c = s5.c;
-- rows unordered
NULL	NULL	NULL
2	5	7

-- A JOIN in a later comma group naming a table the RIGHT join extends
-- with NULLs: that table's NULL rows fail it.
CREATE TABLE u1 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE u3 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE u5 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE u6 (a INTEGER, b INTEGER, c INTEGER);
INSERT INTO u1 VALUES (NULL, NULL, 2), (2, 0, 0);
INSERT INTO u3 VALUES (0, 3, 2);
INSERT INTO u5 VALUES (3, 3, NULL), (2, 3, 2);
INSERT INTO u6 VALUES (0, 1, 1), (0, 3, 1);

SELECT u1.a, u5.b, u6.b FROM u5 RIGHT JOIN u1 ON u5.b = u1.c AND u1.a = 0, u3 JOIN u6 ON u5.b = u6.b;
-- rows unordered

SELECT u1.a, u5.b, u6.b FROM u5 RIGHT JOIN u1 ON u5.c = u1.c, u3 JOIN u6 ON u5.b = u6.b;
-- rows unordered
NULL	3	3

SELECT u1.a, u5.b, u6.b FROM u5 RIGHT JOIN u1 ON u5.c = u1.c, u3 LEFT JOIN u6 ON u5.b = u6.b;
-- rows unordered
NULL	3	3
2	NULL	NULL

-- A RIGHT join written after LEFT joins takes the whole chain before it as
-- its inner side, when its ON names the chain's first table or none of it.
CREATE TABLE v1 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE v2 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE v3 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE v4 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE v5 (a INTEGER, b INTEGER, c INTEGER);
INSERT INTO v1 VALUES (1, 0, 0), (2, 5, 0);
INSERT INTO v2 VALUES (7, 0, 1);
INSERT INTO v3 VALUES (1, 1, 1), (3, 3, 3);
INSERT INTO v4 VALUES (NULL, 2, 0), (NULL, 1, 2), (0, 2, 3);

-- same-as-sqlite
SELECT v1.a, v2.a, v3.a FROM v1 LEFT JOIN v2 ON v2.b = v1.b RIGHT JOIN v3 ON v3.a = v1.a;
-- rows unordered
1	7	1
NULL	NULL	3

-- same-as-sqlite
SELECT v1.a, v2.a, v3.a FROM v1 LEFT JOIN v2 ON v2.b = v1.b LEFT JOIN v4 ON v4.c = v1.c RIGHT JOIN v3 ON v3.b = 3;
-- rows unordered
NULL	NULL	1
1	7	3
2	NULL	3

-- An ON naming a table a LEFT join extends with NULLs is still refused.
SELECT v1.a, v2.a, v3.a FROM v1 LEFT JOIN v2 ON v2.b = v1.b RIGHT JOIN v3 ON v3.a = v2.c;
-- error 700 refers to the table v2, which is joined only after the table this outer join brings in

-- Below the RIGHT join's NULL inner side, a LEFT join written after it
-- still walks all its rows.
-- same-as-sqlite
SELECT v3.a, v4.a, v4.b FROM v5 LEFT JOIN v2 ON v2.a = v5.a RIGHT JOIN v3 ON v3.a = 1 LEFT JOIN v4 ON (v4.a IS NULL OR v5.a = v4.b);
-- rows unordered
1	NULL	2
1	NULL	1
3	NULL	2
3	NULL	1

-- An inner side whose rows all fail the joins below them: the tables
-- below stand on NULL rows, not on the rows the last attempt found (here
-- the empty v5 lets the IS NULL find v1's rows).
-- same-as-sqlite
SELECT v3.a, v1.a, v5.a FROM v1 JOIN v5 ON (v5.a IS NULL OR v5.b = v1.a) JOIN v2 ON v2.b = 1 RIGHT JOIN v3 ON v3.b IS NOT NULL;
-- rows unordered
1	NULL	NULL
3	NULL	NULL

-- A comma before a RIGHT join whose inner side is a chain of joins joins
-- the whole outer join: an empty table before the comma leaves no row,
-- and a table of rows multiplies every row of the outer join.
CREATE TABLE w0 (a INTEGER);
SELECT w0.a, v1.a, v3.a FROM w0, v1 JOIN v5 ON 1 = 1 JOIN v4 ON v4.c = v5.b RIGHT JOIN v3 ON v3.b = 1;
-- rows unordered

SELECT v2.a, v1.a, v3.a FROM v2, v1 JOIN v5 ON 1 = 1 JOIN v4 ON v4.c = v5.b RIGHT JOIN v3 ON v3.b = 1;
-- rows unordered
7	NULL	1
7	NULL	3

-- A LEFT join written after a RIGHT join and hung below a table of its
-- NULL inner side steps all its rows there too.
-- same-as-sqlite
SELECT v3.a, v5.a, v1.a FROM v2 JOIN v5 ON v2.c = v5.a RIGHT JOIN v3 ON v2.c = v3.a LEFT JOIN v1 ON v5.a IS NULL;
-- rows unordered
1	NULL	1
1	NULL	2
3	NULL	1
3	NULL	2

-- The same INNER join within a RIGHT join's inner side after a comma: it
-- stays in that side, not with the table before the comma.
SELECT v2.a, v5.a, v4.b, v3.a FROM v2, v5 LEFT JOIN v1 ON v1.b = v5.b JOIN v4 ON v4.a = 0 RIGHT JOIN v3 ON v5.a = v3.b;
-- rows unordered
7	NULL	NULL	1
7	NULL	NULL	3

-- Chained RIGHT joins: a later one's ON naming, under OR, a table of an
-- earlier one's inner side. Turned round, that ON is tested where the
-- earlier RIGHT join's preserved table is joined, before the tables of its
-- inner side have their rows, and an OR cannot be split to test the term
-- further down: such a query is refused, naming the table.
CREATE TABLE x2 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE x4 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE x5 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE x6 (a INTEGER, b INTEGER, c INTEGER);
INSERT INTO x2 VALUES (2, 0, 2);
INSERT INTO x5 VALUES (0, NULL, 0);
INSERT INTO x6 VALUES (0, 0, 2);

SELECT x2.a FROM x5 JOIN x4 ON x5.a = x4.a RIGHT JOIN x2 ON x2.c IS NULL AND x4.a = x2.b RIGHT JOIN x6 ON (x2.c = x6.a OR x5.a = x6.b);
-- error 700 refers to the table x5, which is joined only after the table this outer join brings in

-- The same OR naming only the earlier RIGHT join's preserved table is
-- answered.
-- same-as-sqlite
SELECT x2.a FROM x5 JOIN x4 ON x5.a = x4.a RIGHT JOIN x2 ON x2.c IS NULL AND x4.a = x2.b RIGHT JOIN x6 ON (x2.c = x6.a OR x2.b = x6.b);
-- rows unordered
2

-- The inner side's table under AND alone is refused too: the LEFT join
-- that turning the earlier RIGHT join round leaves between the two can
-- extend that table with NULLs, so the term can be tested neither where
-- the preserved table is joined (its row is not read yet) nor further down
-- (a failing row there would become NULL instead of no match). Answered
-- where it was tested on the row left from before, x6 = (0, 0, 2) against
-- x2 = (2, 0, 0), x4 = (0, 0, 0) and x5 = (0, NULL, 0) gave 2, not NULL.
SELECT x2.a FROM x5 JOIN x4 ON x5.a = x4.a RIGHT JOIN x2 ON x2.c IS NULL AND x4.a = x2.b RIGHT JOIN x6 ON x2.c = x6.a AND x5.a = x6.b;
-- error 700 refers to the table x5, which is joined only after the table this outer join brings in

-- Three RIGHT joins, the table named deep in an OR.
CREATE TABLE y1 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE y2 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE y3 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE y5 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE y6 (a INTEGER, b INTEGER, c INTEGER);
INSERT INTO y1 VALUES (3, 0, 2);
INSERT INTO y2 VALUES (NULL, 2, 2), (0, 0, 0);
INSERT INTO y3 VALUES (1, 2, 2);
INSERT INTO y5 VALUES (3, 2, 1);
INSERT INTO y6 VALUES (2, NULL, 1);

SELECT y6.c FROM y2 JOIN y5 ON y5.b = 2 RIGHT JOIN y6 ON y5.c = y6.c RIGHT JOIN y3 ON (y3.a = 1 OR y2.a = y3.b) OR y6.c = y3.b RIGHT JOIN y1 ON y2.a = y1.b AND y3.c IS NOT NULL;
-- error 700 refers to the table y2, which is joined only after the table this outer join brings in

-- An INNER join between the two RIGHT joins.
CREATE TABLE z1 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE z3 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE z5 (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE z6 (a INTEGER, b INTEGER, c INTEGER);
INSERT INTO z1 VALUES (3, 2, 3);
INSERT INTO z3 VALUES (0, 1, 3);
INSERT INTO z5 VALUES (2, 3, NULL);
INSERT INTO z6 VALUES (1, 2, 0);

-- same-as-sqlite
SELECT z5.a FROM z3 RIGHT JOIN z1 ON (z3.b = z1.a AND z1.c IS NULL) OR z3.b IS NULL JOIN z5 ON z1.a = z5.b RIGHT JOIN z6 ON (z5.c = z6.c OR z3.c IS NULL);
-- rows unordered
2
