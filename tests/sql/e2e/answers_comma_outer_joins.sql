-- Answers of comma lists mixed with outer joins. A comma binds looser
-- than JOIN: a, b RIGHT JOIN c ON ... is a CROSS JOIN of a with the outer
-- join of b and c, and a LEFT JOIN b ON ..., c joins c to the outer join's
-- result. (SQLite reads commas and joins left to right, so where the two
-- readings differ the rows are written out and the case is not marked.)
-- Also outer joins chained behind INNER and LEFT joins.
CREATE TABLE a (id INTEGER, x INTEGER);
CREATE TABLE b (id INTEGER, y INTEGER);
CREATE TABLE c (id INTEGER, z INTEGER);
INSERT INTO a VALUES (1, 10), (2, 20);
INSERT INTO b VALUES (1, 100), (3, 300);
INSERT INTO c VALUES (1, 1000), (2, 2000), (4, 4000);

-- A comma binds looser than JOIN: the outer join's preserved rows pair
-- with every row of the table before the comma.
SELECT a.id, b.id, c.id FROM a, b RIGHT JOIN c ON b.id = c.id ORDER BY 1, 2, 3;
-- rows
1	NULL	2
1	NULL	4
1	1	1
2	NULL	2
2	NULL	4
2	1	1

SELECT a.id, b.id, c.id FROM c, a RIGHT JOIN b ON a.id = b.id ORDER BY 1, 2, 3;
-- rows
NULL	3	1
NULL	3	2
NULL	3	4
1	1	1
1	1	2
1	1	4

SELECT COUNT(*) FROM a, b RIGHT JOIN c ON b.id = c.id;
-- rows
6

-- same-as-sqlite
SELECT a.id, b.id, c.id FROM a, b LEFT JOIN c ON b.id = c.id ORDER BY 1, 2, 3;
-- rows
1	1	1
1	3	NULL
2	1	1
2	3	NULL

-- A comma after an outer join joins the join's whole result.
-- same-as-sqlite
SELECT a.id, b.id, c.id FROM a LEFT JOIN b ON a.id = b.id, c ORDER BY 1, 2, 3;
-- rows
1	1	1
1	1	2
1	1	4
2	NULL	1
2	NULL	2
2	NULL	4

-- same-as-sqlite
SELECT a.id, b.id, c.id FROM a RIGHT JOIN b ON a.id = b.id, c ORDER BY 1, 2, 3;
-- rows
NULL	3	1
NULL	3	2
NULL	3	4
1	1	1
1	1	2
1	1	4

-- same-as-sqlite
SELECT a.id, b.id, c.id FROM a RIGHT JOIN b ON a.id = b.id, c WHERE c.id < 4 ORDER BY 1, 2, 3;
-- rows
NULL	3	1
NULL	3	2
1	1	1
1	1	2

-- Outer joins on both sides of a comma, and a chain of them after one.
SELECT a.id, b.id, b2.id, c.id FROM a RIGHT JOIN b ON a.id = b.id, b b2 RIGHT JOIN c ON b2.id = c.id ORDER BY 1, 2, 3, 4;
-- rows
NULL	3	NULL	2
NULL	3	NULL	4
NULL	3	1	1
1	1	NULL	2
1	1	NULL	4
1	1	1	1

SELECT a.id, b.id, c.id, a2.id FROM a, b RIGHT JOIN c ON b.id = c.id RIGHT JOIN a a2 ON a2.id = c.id ORDER BY 1, 2, 3, 4;
-- rows
1	NULL	2	2
1	1	1	1
2	NULL	2	2
2	1	1	1

SELECT a.id, b.id, c.id, a2.id FROM a, b RIGHT JOIN c ON b.id = c.id JOIN a a2 ON a2.id = c.id ORDER BY 1, 2, 3, 4;
-- rows
1	NULL	2	2
1	1	1	1
2	NULL	2	2
2	1	1	1

SELECT a.id, b.id, c.id, a2.id FROM a, b RIGHT JOIN c ON b.id = c.id LEFT JOIN a a2 ON a2.id = b.id ORDER BY 1, 2, 3, 4;
-- rows
1	NULL	2	NULL
1	NULL	4	NULL
1	1	1	1
2	NULL	2	NULL
2	NULL	4	NULL
2	1	1	1

SELECT a.id, b.id, c.id, a2.id FROM a, b JOIN c ON b.id = c.id RIGHT JOIN a a2 ON a2.id = c.id ORDER BY 1, 2, 3, 4;
-- rows
1	NULL	NULL	2
1	1	1	1
2	NULL	NULL	2
2	1	1	1

-- A RIGHT join after an INNER one preserves its table against the INNER
-- join's result (its table leads the FROM list once both joins turn round).
-- same-as-sqlite
SELECT a.id, b.id, c.id FROM a JOIN b ON a.id = b.id RIGHT JOIN c ON c.id = b.id ORDER BY 1, 2, 3;
-- rows
NULL	NULL	2
NULL	NULL	4
1	1	1

-- same-as-sqlite
SELECT a.id, b.id, a2.id, c.id FROM a JOIN b ON a.id = b.id JOIN a a2 ON a2.id = b.id RIGHT JOIN c ON c.id = a2.id ORDER BY 1, 2, 3, 4;
-- rows
NULL	NULL	NULL	2
NULL	NULL	NULL	4
1	1	1	1

-- same-as-sqlite
SELECT a.id, b.id, c.id FROM a JOIN b ON a.id = b.id RIGHT JOIN c ON c.id = b.id WHERE c.z < 4000 ORDER BY 1, 2, 3;
-- rows
NULL	NULL	2
1	1	1

-- WHERE terms that join across the comma filter the joined rows; one that
-- names the outer join's inner side drops its NULL-extended rows.
SELECT a.id, b.id, c.id FROM a, b RIGHT JOIN c ON b.id = c.id WHERE a.id = c.id ORDER BY 1, 2, 3;
-- rows
1	1	1
2	NULL	2

-- same-as-sqlite
SELECT a.id, b.id, c.id FROM a, b RIGHT JOIN c ON b.id = c.id WHERE a.id = b.id ORDER BY 1, 2, 3;
-- rows
1	1	1

SELECT a.id, b.id, c.id FROM a, b RIGHT JOIN c ON b.id = c.id WHERE b.id IS NULL AND a.x = 20 ORDER BY 1, 2, 3;
-- rows
2	NULL	2
2	NULL	4

-- same-as-sqlite
SELECT a.id, b.id, c.id FROM a LEFT JOIN b ON a.id = b.id, c WHERE c.id = a.id ORDER BY 1, 2, 3;
-- rows
1	1	1
2	NULL	2

-- A LEFT join whose condition names no table before it joins every row
-- of the chain so far, those a LEFT join before it extends with NULLs too.
-- same-as-sqlite
SELECT c.id, b.id, a.id FROM c LEFT JOIN b ON b.id = c.id LEFT JOIN a ON 1 = 1 ORDER BY 1, 2, 3;
-- rows
1	1	1
1	1	2
2	NULL	1
2	NULL	2
4	NULL	1
4	NULL	2

-- same-as-sqlite
SELECT c.id, b.id, a.id FROM c LEFT JOIN b ON b.id = c.id LEFT JOIN a ON a.x > 10 ORDER BY 1, 2, 3;
-- rows
1	1	2
2	NULL	2
4	NULL	2

-- same-as-sqlite
SELECT c.id, b.id, a.id, a2.id FROM c LEFT JOIN b ON b.id = c.id LEFT JOIN a ON a.x > 10 LEFT JOIN a a2 ON a2.id = a.id ORDER BY 1, 2, 3, 4;
-- rows
1	1	2	2
2	NULL	2	2
4	NULL	2	2

-- same-as-sqlite
SELECT c.id, b.id, a.id FROM c LEFT JOIN b ON b.id = c.id LEFT JOIN a ON a.id = c.id ORDER BY 1, 2, 3;
-- rows
1	1	1
2	NULL	2
4	NULL	NULL

-- A table before the comma is not in scope of a RIGHT join's group:
-- its condition is refused, naming the table (qualified, by correlation
-- name, unqualified, and further down a chain of joins).
SELECT a.id, b.id, c.id FROM a, b RIGHT JOIN c ON c.z = a.x;
-- error 700 refers to the table a, which is not in scope of the join

SELECT a.id, b.id, c.id FROM a t, b RIGHT JOIN c ON c.z = t.x;
-- error 700 refers to the table t, which is not in scope

SELECT b.id, c.id FROM a, b RIGHT JOIN c ON c.z = x;
-- error 700 refers to the table a, which is not in scope

SELECT a.id FROM a, b RIGHT JOIN c ON b.id = c.id LEFT JOIN a a2 ON a2.id = a.id;
-- error 700 refers to the table a, which is not in scope

SELECT a.id FROM a, b LEFT JOIN c ON c.z = a.x RIGHT JOIN a a2 ON a2.id = b.id;
-- error 700 refers to the table a, which is not in scope

-- Under INNER and LEFT joins alone such a condition reads the same rows
-- either way, and stays accepted.
-- same-as-sqlite
SELECT a.id, b.id, c.id FROM a, b LEFT JOIN c ON c.z = a.x * 100 AND c.id > 1 ORDER BY 1, 2, 3;
-- rows
1	1	NULL
1	3	NULL
2	1	2
2	3	2

-- same-as-sqlite
SELECT a.id, b.id, c.id FROM a, b JOIN c ON c.z = a.x * 100 AND c.id > 1 ORDER BY 1, 2, 3;
-- rows
2	1	2
2	3	2

-- FULL joins are refused after a comma as anywhere else.
SELECT a.id FROM a, b FULL JOIN c ON b.id = c.id;
-- error 700 FULL OUTER JOINs not supported
