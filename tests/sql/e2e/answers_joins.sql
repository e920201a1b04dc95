-- Answers of joins: comma joins whose WHERE terms chain the tables (the
-- terms become the links' join conditions, so the walk visits matching rows
-- only), and INNER joins written after an outer join, which filter that
-- join's result.
CREATE TABLE t1 (a INTEGER, b INTEGER);
CREATE TABLE t2 (a INTEGER, b INTEGER);
CREATE TABLE t3 (a INTEGER, b INTEGER);
CREATE TABLE t4 (a INTEGER, b INTEGER);
CREATE TABLE t5 (a INTEGER, b INTEGER);
CREATE TABLE t6 (a INTEGER, b INTEGER);
CREATE TABLE t7 (a INTEGER, b INTEGER);
CREATE TABLE t8 (a INTEGER, b INTEGER);
CREATE TABLE t9 (a INTEGER, b INTEGER);
INSERT INTO t1 VALUES (1, 4), (2, 7), (3, 10), (4, 3), (5, 6), (6, 9), (7, 2), (8, 5), (9, 8), (10, 1);
INSERT INTO t2 VALUES (1, 4), (2, 7), (3, 10), (4, 3), (5, 6), (6, 9), (7, 2), (8, 5), (9, 8), (10, 1);
INSERT INTO t3 VALUES (1, 4), (2, 7), (3, 10), (4, 3), (5, 6), (6, 9), (7, 2), (8, 5), (9, 8), (10, 1);
INSERT INTO t4 VALUES (1, 4), (2, 7), (3, 10), (4, 3), (5, 6), (6, 9), (7, 2), (8, 5), (9, 8), (10, 1);
INSERT INTO t5 VALUES (1, 4), (2, 7), (3, 10), (4, 3), (5, 6), (6, 9), (7, 2), (8, 5), (9, 8), (10, 1);
INSERT INTO t6 VALUES (1, 4), (2, 7), (3, 10), (4, 3), (5, 6), (6, 9), (7, 2), (8, 5), (9, 8), (10, 1);
INSERT INTO t7 VALUES (1, 4), (2, 7), (3, 10), (4, 3), (5, 6), (6, 9), (7, 2), (8, 5), (9, 8), (10, 1);
INSERT INTO t8 VALUES (1, 4), (2, 7), (3, 10), (4, 3), (5, 6), (6, 9), (7, 2), (8, 5), (9, 8), (10, 1);
INSERT INTO t9 VALUES (1, 4), (2, 7), (3, 10), (4, 3), (5, 6), (6, 9), (7, 2), (8, 5), (9, 8), (10, 1);
CREATE TABLE t (id INTEGER, x INTEGER);
CREATE TABLE u (id INTEGER, y INTEGER);
CREATE TABLE v (id INTEGER, z INTEGER);
INSERT INTO t VALUES (1, 10), (2, 20);
INSERT INTO u VALUES (1, 1), (2, 5);
INSERT INTO v VALUES (7, 10);

-- Nine tables chained by equalities and a filter on the fourth.
-- same-as-sqlite
SELECT t1.a, t9.b FROM t1, t2, t3, t4, t5, t6, t7, t8, t9 WHERE t1.a = t2.b AND t2.a = t3.b AND t3.a = t4.b AND t4.a = t5.b AND t5.a = t6.b AND t6.a = t7.b AND t7.a = t8.b AND t8.a = t9.b AND t4.a = 10;
-- rows
3	10

-- same-as-sqlite
SELECT t1.a, t8.b FROM t1, t2, t3, t4, t5, t6, t7, t8 WHERE t1.a = t2.b AND t2.a = t3.b AND t3.a = t4.b AND t4.a = t5.b AND t5.a = t6.b AND t6.a = t7.b AND t7.a = t8.b AND t4.a = 10;
-- rows
3	1

-- A term that is no equality, one naming three tables, and the same terms
-- written the other way round.
-- same-as-sqlite
SELECT t1.a, t3.a FROM t1, t2, t3 WHERE t1.a = t2.b AND t2.a < t3.b AND t1.b + t3.a = 12 ORDER BY 1, 2;
-- rows
3	2
4	9
5	6
6	3

-- same-as-sqlite
SELECT t1.a, t3.a FROM t1, t2, t3 WHERE t3.b > t2.a AND 12 = t3.a + t1.b AND t2.b = t1.a ORDER BY 1, 2;
-- rows
3	2
4	9
5	6
6	3

-- An OR of two tables, and a term under an OR that stays on the result.
-- same-as-sqlite
SELECT COUNT(*) FROM t1, t2 WHERE t1.a = t2.b OR t1.b = t2.a;
-- rows
18

-- same-as-sqlite
SELECT COUNT(*) FROM t1, t2, t3 WHERE (t1.a = t2.b AND t2.a = t3.b) OR t3.a = 1;
-- rows
109

-- A term with a sub-query stays a condition on the result rows.
-- same-as-sqlite
SELECT t1.a, t2.a FROM t1, t2 WHERE t1.a = t2.b AND t2.a > (SELECT MIN(a) FROM t3 WHERE t3.b = t1.a + 1) ORDER BY 1;
-- rows
1	10
2	7
3	4
5	8
6	5
8	9
9	6

-- A RIGHT join followed by an INNER join: the INNER join filters the outer
-- join's result, so the row u extends with NULLs for t does not match v.
-- same-as-sqlite
SELECT t.id, u.id, v.id FROM t RIGHT OUTER JOIN u ON t.id = u.y INNER JOIN v ON t.x = v.z;
-- rows
1	1	7

-- same-as-sqlite
SELECT t.id, u.id, v.id FROM t LEFT OUTER JOIN u ON t.id = u.y INNER JOIN v ON t.x = v.z;
-- rows
1	1	7

-- An INNER join on the outer side only keeps the NULL-extended row.
-- same-as-sqlite
SELECT t.id, u.id, v.id FROM t RIGHT OUTER JOIN u ON t.id = u.y INNER JOIN v ON v.id > u.y;
-- rows unordered
1	1	7
NULL	2	7

-- same-as-sqlite
SELECT t.id, u.id, v.id FROM t RIGHT OUTER JOIN u ON t.id = u.y INNER JOIN v ON t.x = v.z OR u.id = 2;
-- rows unordered
1	1	7
NULL	2	7

-- same-as-sqlite
SELECT t.id, u.id, v.id FROM t RIGHT OUTER JOIN u ON t.id = u.y INNER JOIN v ON v.z = t.x INNER JOIN t1 ON t1.a = u.id;
-- rows
1	1	7

-- An INNER join written before the RIGHT join is on the side it extends
-- with NULLs.
-- same-as-sqlite
SELECT t.id, u.id, v.id FROM t INNER JOIN v ON t.x = v.z RIGHT OUTER JOIN u ON t.id = u.y;
-- rows unordered
1	1	7
NULL	2	NULL

-- A comma join after a LEFT join: a term naming the LEFT join's inner
-- side drops the rows it extends with NULLs, as on the result rows.
-- same-as-sqlite
SELECT t.id, u.id, v.id FROM t LEFT OUTER JOIN u ON t.id = u.y, v WHERE v.z = t.x;
-- rows
1	1	7

-- same-as-sqlite
SELECT t.id, u.id, v.id FROM t LEFT OUTER JOIN u ON t.id = u.y, v WHERE v.id = u.y + 6;
-- rows
1	1	7

-- same-as-sqlite
SELECT t.id, u.id, v.id FROM t LEFT OUTER JOIN u ON t.id = u.y, v WHERE v.id > COALESCE(u.y, 0);
-- rows unordered
1	1	7
2	NULL	7
