-- INSERT, UPDATE and DELETE through prepared statements: rows affected,
-- UPDATE SET reading every value before assigning any, INSERT ... SELECT
-- from its own table reading a fixed copy, NOT NULL and keys refusing rows.
CREATE TABLE t (k INTEGER PRIMARY KEY, a INTEGER, b INTEGER);
CREATE TABLE s (id INTEGER, n INTEGER NOT NULL, d INTEGER DEFAULT 9);

INSERT INTO t VALUES (1, 2), (3, 4);
-- error 700

INSERT INTO t (k, a) VALUES (1, 2), (3, 4);
-- affected 2

-- same-as-sqlite
SELECT k, a, b FROM t;
-- rows unordered
1	2	NULL
3	4	NULL

UPDATE t SET b = k * 10;
-- affected 2

UPDATE t SET a = b, b = a;
-- affected 2

-- same-as-sqlite
SELECT k, a, b FROM t;
-- rows unordered
1	10	2
3	30	4

INSERT INTO t (k, a) VALUES (3, 0);
-- error 1004

INSERT INTO s (id, n) VALUES (1, 10), (2, 20), (3, 30), (4, 40);
-- affected 4

DELETE FROM s WHERE id IN (2, 3);
-- affected 2

INSERT INTO s SELECT id + 10, n, d FROM s;
-- affected 2

-- same-as-sqlite
SELECT id, n, d FROM s;
-- rows unordered
1	10	9
4	40	9
11	10	9
14	40	9

INSERT INTO s (id) VALUES (5);
-- error 1004

UPDATE s SET n = n + 1 WHERE id > 10;
-- affected 2

DELETE FROM s;
-- affected 4

SELECT COUNT(*) FROM s;
-- rows
0
