-- A routine that calls itself without end fails at the session's call
-- depth (256 by default) with 901, and the session goes on.
CREATE TABLE t (n INTEGER);
INSERT INTO t VALUES (1), (2);
CREATE FUNCTION Endless (IN x INTEGER) RETURNS INTEGER BEGIN RETURN Endless(x + 1); END;
CREATE FUNCTION Caught (IN x INTEGER) RETURNS INTEGER BEGIN DECLARE r INTEGER; BEGIN SET r = Caught(x + 1); EXCEPTION SET r = -1; END; RETURN r; END;

SELECT Endless(n) FROM t;
-- error 901 An error occurred with the Endless routine at line 1 and column 64 (Routine calls may nest at most 256 deep)

SELECT Caught(n) FROM t;
-- error 901 (Routine calls may nest at most 256 deep)

SELECT SUM(n) FROM t;
-- rows
3
