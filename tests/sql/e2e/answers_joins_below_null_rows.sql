-- Answers of LEFT joins whose condition names an earlier LEFT join's
-- table: the join hangs below that table, but joins the whole result so
-- far. Where that table finds no row for its outer row, the condition reads
-- it as NULL and may still hold (IS NULL, an OR): every row it matches is
-- joined, not the first alone, and so are the LEFT joins below those.
CREATE TABLE p (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE q (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE r (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE s (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE e (a INTEGER, b INTEGER, c INTEGER);
CREATE INDEX r_a ON r (a);
INSERT INTO p VALUES (1, 2, 3), (2, NULL, 1);
INSERT INTO q VALUES (7, 7, 7);
INSERT INTO r VALUES (1, NULL, NULL), (3, 1, 2), (5, 1, 2), (NULL, 2, 2);
INSERT INTO s VALUES (1, 1, 1), (2, 2, 2);

-- The middle table finds no row (an empty table, or no match).
-- same-as-sqlite
SELECT p.a, e.a, r.a FROM p LEFT JOIN e ON p.a = e.c LEFT JOIN r ON e.a IS NULL ORDER BY 1, 3;
-- rows
1	NULL	NULL
1	NULL	1
1	NULL	3
1	NULL	5
2	NULL	NULL
2	NULL	1
2	NULL	3
2	NULL	5

-- same-as-sqlite
SELECT p.a, q.a, r.a FROM p LEFT JOIN q ON p.a = q.c LEFT JOIN r ON (r.a > 0 OR q.a = 1) ORDER BY 1, 3;
-- rows
1	NULL	1
1	NULL	3
1	NULL	5
2	NULL	1
2	NULL	3
2	NULL	5

-- An index range that reads the outer row, and a WHERE on the last table.
-- same-as-sqlite
SELECT p.a, q.a, r.a FROM p LEFT JOIN q ON p.a = q.c LEFT JOIN r ON q.a IS NULL AND r.a > p.a ORDER BY 1, 3;
-- rows
1	NULL	3
1	NULL	5
2	NULL	3
2	NULL	5

-- same-as-sqlite
SELECT p.a, q.a, r.a FROM p LEFT JOIN q ON p.a = q.c LEFT JOIN r ON q.a IS NULL WHERE r.a = 5 ORDER BY 1;
-- rows
1	NULL	5
2	NULL	5

-- A LEFT join below the one that matches several rows, and another table
-- joined to the first after them.
-- same-as-sqlite
SELECT p.a, q.a, r.a, s.a FROM p LEFT JOIN q ON p.a = q.c LEFT JOIN r ON (q.a = 1 OR r.a > 0) LEFT JOIN s ON s.a = r.b ORDER BY 1, 3, 4;
-- rows
1	NULL	1	NULL
1	NULL	3	1
1	NULL	5	1
2	NULL	1	NULL
2	NULL	3	1
2	NULL	5	1

-- same-as-sqlite
SELECT p.a, q.a, r.a, s.a FROM p LEFT JOIN q ON p.a = q.c LEFT JOIN r ON (q.a = 1 OR r.a > 2) LEFT JOIN s ON s.a = q.b OR s.a < 3 ORDER BY 1, 3, 4;
-- rows
1	NULL	3	1
1	NULL	3	2
1	NULL	5	1
1	NULL	5	2
2	NULL	3	1
2	NULL	3	2
2	NULL	5	1
2	NULL	5	2

-- same-as-sqlite
SELECT p.a, q.a, r.a, s.a FROM p LEFT JOIN q ON p.a = q.c LEFT JOIN r ON q.a IS NULL AND r.a < 4 LEFT JOIN s ON s.a = p.a ORDER BY 1, 3, 4;
-- rows
1	NULL	1	1
1	NULL	3	1
2	NULL	1	2
2	NULL	3	2

-- A comma after them, and the rows counted.
-- same-as-sqlite
SELECT COUNT(*) FROM p LEFT JOIN q ON p.a = q.c LEFT JOIN r ON q.a IS NULL, s WHERE s.b = 1;
-- rows
8

-- same-as-sqlite
SELECT COUNT(*), COUNT(r.a) FROM p LEFT JOIN e ON p.a = e.c LEFT JOIN r ON (e.a IS NULL OR r.a = e.b);
-- rows
8	6

-- After a RIGHT join turned round: a LEFT join written after it joins the
-- whole result, its preserved rows too; one written before it is part of
-- the inner side, whose rows the turned join finds or extends together.
-- same-as-sqlite
SELECT p.a, q.a, r.a FROM q RIGHT JOIN p ON p.b = q.b LEFT JOIN r ON q.a IS NULL AND r.a > 1 ORDER BY 1, 3;
-- rows
1	NULL	3
1	NULL	5
2	NULL	3
2	NULL	5

-- same-as-sqlite
SELECT p.a, q.a, r.a, s.a FROM q RIGHT JOIN p ON p.b = q.b LEFT JOIN r ON (q.a = 1 OR r.a > 1) LEFT JOIN s ON s.a = r.b ORDER BY 1, 3, 4;
-- rows
1	NULL	3	1
1	NULL	5	1
2	NULL	3	1
2	NULL	5	1

-- same-as-sqlite
SELECT COUNT(*) FROM q LEFT JOIN r ON q.a IS NULL RIGHT JOIN p ON p.b = q.b;
-- rows
2
