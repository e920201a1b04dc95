-- nulls legacy
-- A comma join's term as the link's join condition gives the rows the same
-- term gives on the result rows, also without the standard NULL behaviour
-- (where NULL equals NULL and differs from any value).
CREATE TABLE p (id INTEGER, k INTEGER);
CREATE TABLE q (id INTEGER, k INTEGER);
CREATE TABLE one (n INTEGER);
INSERT INTO p VALUES (1, 1), (2, NULL), (3, 3);
INSERT INTO q VALUES (10, 1), (20, NULL), (30, 4);
INSERT INTO one VALUES (0);

SELECT p.id, q.id FROM p, q WHERE p.k = q.k ORDER BY 1, 2;
-- rows
1	10
2	20

SELECT p.id, q.id FROM p, q WHERE p.k = q.k OR (SELECT n FROM one) = 1 ORDER BY 1, 2;
-- rows
1	10
2	20

SELECT p.id, q.id FROM p, q WHERE p.k <> q.k ORDER BY 1, 2;
-- rows
1	20
1	30
2	10
2	30
3	10
3	20
3	30

SELECT p.id, q.id FROM p, q WHERE p.k <> q.k OR (SELECT n FROM one) = 1 ORDER BY 1, 2;
-- rows
1	20
1	30
2	10
2	30
3	10
3	20
3	30
