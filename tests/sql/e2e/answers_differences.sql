-- The differences from SQLite that the README lists, each as it shows:
-- they follow from the dialect's own rules.
CREATE TABLE t (id INTEGER, n INTEGER);
INSERT INTO t VALUES (1, 1), (2, 2147483647);

-- Dividing two integers gives a FLOAT.
SELECT 7 / 2;
-- rows
3.5

-- IN and NOT IN skip the NULLs of their list.
SELECT 2 NOT IN (1, CAST(NULL AS INTEGER)), 1 IN (1, CAST(NULL AS INTEGER)), 2 IN (1, CAST(NULL AS INTEGER));
-- rows
TRUE	TRUE	FALSE

-- A list of NULLs alone holds nothing once they are skipped (SQLite: NULL).
SELECT 1 IN (CAST(NULL AS INTEGER)), 1 NOT IN (CAST(NULL AS INTEGER)), 1 NOT IN (CAST(NULL AS INTEGER), CAST(NULL AS INTEGER));
-- rows
FALSE	TRUE	TRUE

-- The same in WHERE and under NOT, and for items NULL in some rows only:
-- WHERE p, WHERE NOT p and WHERE p IS NULL find every row once.
CREATE TABLE nl (id INTEGER, a INTEGER, b INTEGER);
CREATE INDEX nl_a ON nl (a);
INSERT INTO nl VALUES (1, 1, NULL), (2, 2, 5), (3, NULL, 3);
SELECT id FROM nl WHERE a NOT IN (CAST(NULL AS INTEGER)) ORDER BY id;
-- rows
1
2

SELECT id FROM nl WHERE NOT (a IN (CAST(NULL AS INTEGER))) ORDER BY id;
-- rows
1
2

SELECT id FROM nl WHERE (a NOT IN (CAST(NULL AS INTEGER))) IS NULL;
-- rows
3

SELECT id, a IN (b, CAST(NULL AS INTEGER)), a NOT IN (b) FROM nl ORDER BY id;
-- rows
1	FALSE	TRUE
2	FALSE	TRUE
3	NULL	NULL

SELECT id FROM nl WHERE NOT (a IN (b, CAST(NULL AS INTEGER))) ORDER BY id;
-- rows
1
2

-- With the standard NULL behaviour a NULL tested value makes IN and NOT IN
-- NULL, also over an empty sub-query.
SELECT CAST(NULL AS INTEGER) IN (SELECT id FROM t WHERE id < 0), CAST(NULL AS INTEGER) NOT IN (SELECT id FROM t WHERE id < 0);
-- rows
NULL	NULL

-- A NULL bound makes BETWEEN NULL, also where the other bound decides.
SELECT 0 BETWEEN 1 AND CAST(NULL AS INTEGER), 5 BETWEEN CAST(NULL AS INTEGER) AND 3, 2 BETWEEN 1 AND 3;
-- rows
NULL	NULL	TRUE

-- DROP VIEW is refused while another view reads it.
CREATE VIEW low AS SELECT id FROM t WHERE n < 10;
CREATE VIEW lower AS SELECT id FROM low;
DROP VIEW low;
-- error 201 still referenced by the view

DROP VIEW lower;
DROP VIEW low;

-- INTEGER overflow raises 1011.
SELECT n + 1 FROM t WHERE id = 2;
-- error 1011 out of the range of permissible values for the Integer type
