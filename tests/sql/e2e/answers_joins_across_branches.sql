-- Answers of joins whose condition names tables the join tree holds on
-- different branches: a join hangs below the latest table its condition
-- names, and the walk steps a table's later links for each row of its
-- earlier ones, so a join placed before a branch whose table its tree's
-- conditions name would keep reading that table's earlier row.
CREATE TABLE p (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE q (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE r (a INTEGER, b INTEGER, c INTEGER);
CREATE TABLE s (a INTEGER, b INTEGER, c INTEGER);
CREATE INDEX q_b ON q (b);
INSERT INTO p VALUES (2, 0, 0), (3, 2, 2);
INSERT INTO q VALUES (3, 0, 3), (NULL, NULL, 1), (1, 1, 3);
INSERT INTO r VALUES (1, NULL, 2), (2, 1, 3);
INSERT INTO s VALUES (NULL, 3, 0), (3, NULL, 0), (0, 3, NULL);

-- The last LEFT join names the first one's table, hung below the second.
-- same-as-sqlite
SELECT p.a, q.a, r.a, s.a FROM p LEFT JOIN q ON q.a IS NOT NULL LEFT JOIN r ON 1 = 0 LEFT JOIN s ON r.a IS NULL AND s.a = q.c ORDER BY 1, 2, 3, 4;
-- rows
2	1	NULL	3
2	3	NULL	3
3	1	NULL	3
3	3	NULL	3

-- same-as-sqlite
SELECT p.a, q.a, r.a, s.a FROM p LEFT JOIN q ON q.a IS NOT NULL LEFT JOIN r ON r.a = p.a LEFT JOIN s ON s.a = q.c AND s.b = r.c ORDER BY 1, 2, 3, 4;
-- rows
2	1	2	NULL
2	3	2	NULL
3	1	NULL	NULL
3	3	NULL	NULL

-- same-as-sqlite
SELECT p.a, q.a, r.a, s.a FROM p LEFT JOIN q ON q.b = p.b OR q.b IS NULL LEFT JOIN r ON r.b IS NULL LEFT JOIN s ON (s.a = q.c OR s.b = r.a) ORDER BY 1, 2, 3, 4;
-- rows
2	NULL	1	NULL
2	3	1	3
3	NULL	1	NULL

-- A LEFT join under an INNER join whose condition names the table before
-- the comma, naming the table after it.
-- same-as-sqlite
SELECT p.a, q.a, r.a, s.a FROM p, q JOIN r ON p.a = r.a LEFT JOIN s ON r.b IS NOT NULL AND s.a = q.a ORDER BY 1, 2, 3, 4;
-- rows
2	NULL	2	NULL
2	1	2	NULL
2	3	2	3

-- same-as-sqlite
SELECT p.a, q.a, r.a, s.c FROM p, q JOIN r ON p.b < r.b OR p.a = r.a LEFT JOIN s ON s.c = q.b ORDER BY 1, 2, 3, 4;
-- rows
2	NULL	2	NULL
2	1	2	NULL
2	3	2	0
2	3	2	0

-- same-as-sqlite
SELECT COUNT(*) FROM p, q JOIN r ON p.a = r.a LEFT JOIN s ON s.a = q.a WHERE p.a = r.a;
-- rows
3
