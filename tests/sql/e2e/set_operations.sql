-- UNION, INTERSECT and EXCEPT, with and without ALL; every set operator
-- joins the result so far to the next query, left to right.
CREATE TABLE a (n INTEGER);
CREATE TABLE b (n INTEGER);
CREATE TABLE c (n INTEGER);
INSERT INTO a VALUES (1), (2), (3);
INSERT INTO b VALUES (1), (2);
INSERT INTO c VALUES (2);

-- same-as-sqlite
SELECT n FROM a EXCEPT SELECT n FROM b EXCEPT SELECT n FROM c;
-- rows
3

-- same-as-sqlite
SELECT n FROM a EXCEPT SELECT n FROM c;
-- rows unordered
1
3

-- same-as-sqlite
SELECT n FROM a UNION SELECT n FROM b;
-- rows unordered
1
2
3

-- same-as-sqlite
SELECT n FROM a UNION ALL SELECT n FROM b;
-- rows unordered
1
2
3
1
2

-- same-as-sqlite
SELECT n FROM a INTERSECT SELECT n FROM b;
-- rows unordered
1
2

-- same-as-sqlite
SELECT n FROM b UNION SELECT n FROM c INTERSECT SELECT n FROM a;
-- rows unordered
1
2

SELECT n FROM b UNION ALL SELECT n FROM b INTERSECT ALL SELECT n FROM b;
-- rows unordered
1
2

-- same-as-sqlite
SELECT COUNT(*) FROM (SELECT n FROM a UNION ALL SELECT n FROM a) t;
-- rows
6
