-- A statement refused while it compiles leaves nothing for the statements
-- after it. An INNER join written after an outer join sets its condition
-- aside for its query's WHERE list; a statement refused before the list
-- took it left the condition with the session: a later query that came to
-- stand where the freed one had stood in memory took it with the freed
-- tables it read, and a sub-query in it kept its database's catalog read
-- open, so that the session's next change of the catalog waited for itself.
CREATE TABLE t1 (a INTEGER, b INTEGER);
CREATE TABLE t2 (a INTEGER, b INTEGER);
CREATE TABLE t3 (a INTEGER, b INTEGER);
INSERT INTO t1 VALUES (1, 1), (2, 2);
INSERT INTO t2 VALUES (1, 10);
INSERT INTO t3 VALUES (1, 5), (2, 6);

-- Refused in the select list, after the join's condition was set aside.
SELECT t1.nope FROM t1 LEFT JOIN t2 ON t2.a = t1.a JOIN t3 ON t3.a IN (SELECT a FROM D.t3);
-- error 700 nope

-- Refused in its WHERE list, after the same.
SELECT t1.a FROM t1 LEFT JOIN t2 ON t2.a = t1.a JOIN t3 ON t3.b = (SELECT MAX(b) FROM D.t3) WHERE t1.nope = 1;
-- error 700 nope

CREATE TABLE t4 (a INTEGER);
CREATE INDEX t3_a ON t3 (a);

-- same-as-sqlite
SELECT t1.a, t2.b, t3.b FROM t1 LEFT JOIN t2 ON t2.a = t1.a JOIN t3 ON t3.a IN (SELECT a FROM t3 WHERE b = 6);
-- rows unordered
1	10	6
2	NULL	6

DROP TABLE t4;
