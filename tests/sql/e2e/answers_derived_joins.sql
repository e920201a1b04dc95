-- Answers of joins on the computed columns of derived tables and views
-- (their expressions, not plain columns), in ON conditions and WHERE.
CREATE TABLE a (id INTEGER, x INTEGER);
CREATE TABLE b (id INTEGER, y INTEGER);
CREATE TABLE c (id INTEGER, z INTEGER);
INSERT INTO a VALUES (1, 10), (2, 20);
INSERT INTO b VALUES (1, 100), (3, 300);
INSERT INTO c VALUES (1, 1000), (2, 2000), (4, 4000);
CREATE VIEW vb AS SELECT id, id * 10 AS k, y FROM b;
CREATE VIEW vc AS SELECT id + 1 AS k, id FROM c;

-- A derived table's computed column in the ON condition: the join filter
-- tests the derived table's rows with that column computed.
-- same-as-sqlite
SELECT a.id, d.k FROM a JOIN (SELECT id, id * 10 AS k FROM b) d ON d.k = a.x ORDER BY 1;
-- rows
1	10

-- same-as-sqlite
SELECT a.id, d.k FROM a LEFT JOIN (SELECT id, id + 1 AS k FROM c) d ON d.k = a.id ORDER BY 1;
-- rows
1	NULL
2	2

-- same-as-sqlite
SELECT a.id, d.k FROM a RIGHT JOIN (SELECT id, id + 1 AS k FROM c) d ON d.k = a.id ORDER BY 1, 2;
-- rows
NULL	3
NULL	5
2	2

-- same-as-sqlite
SELECT a.id, d.k, d.id FROM a JOIN (SELECT id, id * 10 AS k FROM b) d ON d.k = a.x AND d.id = a.id ORDER BY 1;
-- rows
1	10	1

-- same-as-sqlite
SELECT a.id, d.k FROM a LEFT JOIN (SELECT id, id * 10 AS k FROM b) d ON d.k + 10 = a.x OR d.k = 999 ORDER BY 1;
-- rows
1	NULL
2	10

-- same-as-sqlite
SELECT a.id, d.t FROM a LEFT JOIN (SELECT id, 'b' || CAST(id AS VARCHAR(5)) AS t FROM b) d ON d.t = 'b' || CAST(a.id AS VARCHAR(5)) ORDER BY 1;
-- rows
1	b1
2	NULL

-- Derived tables on both sides, and the derived table first.
-- same-as-sqlite
SELECT e.m, d.k FROM (SELECT id, id * 10 AS m FROM a) e JOIN (SELECT id, id * 10 AS k FROM b) d ON d.k = e.m ORDER BY 1;
-- rows
10	10

-- same-as-sqlite
SELECT e.m, d.k FROM (SELECT id, id * 10 AS m FROM a) e LEFT JOIN (SELECT id, id * 10 AS k FROM b) d ON d.k = e.m ORDER BY 1;
-- rows
10	10
20	NULL

-- same-as-sqlite
SELECT d.k, a.id FROM (SELECT id, id * 10 AS k FROM b) d JOIN a ON a.x = d.k ORDER BY 1;
-- rows
10	1

-- same-as-sqlite
SELECT d.k, a.id FROM (SELECT id, id * 10 AS k FROM b) d LEFT JOIN a ON a.x = d.k ORDER BY 1;
-- rows
10	1
30	NULL

-- A WHERE term that joins a derived table's computed column.
-- same-as-sqlite
SELECT a.id, d.k FROM a, (SELECT id, id * 10 AS k FROM b) d WHERE d.k = a.x ORDER BY 1;
-- rows
1	10

-- A view's computed column, in ON conditions and in WHERE.
-- same-as-sqlite
SELECT a.id, vb.k FROM a JOIN vb ON vb.k = a.x ORDER BY 1;
-- rows
1	10

-- same-as-sqlite
SELECT a.id, vb.k FROM a LEFT JOIN vb ON vb.k = a.x ORDER BY 1;
-- rows
1	10
2	NULL

-- same-as-sqlite
SELECT a.id, vc.k FROM a RIGHT JOIN vc ON vc.k = a.id ORDER BY 1, 2;
-- rows
NULL	3
NULL	5
2	2

-- same-as-sqlite
SELECT a.id, vb.k FROM a, vb WHERE vb.k = a.x ORDER BY 1;
-- rows
1	10

-- same-as-sqlite
SELECT vb.id, vb.y FROM vb WHERE vb.k = 30;
-- rows
3	300

-- same-as-sqlite
SELECT vc.id FROM vc WHERE vc.k BETWEEN 2 AND 3 ORDER BY 1;
-- rows
1
2

-- same-as-sqlite
SELECT a.id, vb.y FROM a LEFT JOIN vb ON vb.id = a.id ORDER BY 1;
-- rows
1	100
2	NULL
