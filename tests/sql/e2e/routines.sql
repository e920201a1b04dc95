-- Stored functions and procedures made from their CREATE texts, called from
-- queries and CALL statements.
CREATE TABLE t (n INTEGER);
INSERT INTO t VALUES (1), (2), (3);
CREATE FUNCTION Twice (IN x INTEGER) RETURNS INTEGER BEGIN RETURN x * 2; END;
CREATE PROCEDURE Bump (INOUT x INTEGER) BEGIN SET x = Twice(x) + 1; END;

SELECT n, Twice(n) FROM t ORDER BY n;
-- rows
1	2
2	4
3	6

SELECT SUM(Twice(n)) FROM t WHERE Twice(n) > 2;
-- rows
10
