-- Answers of joins down chains of tables, each joined to the one before it
-- by its key: a step past an outer row ends each table below at once when
-- every one stands on the one row its key found.
CREATE TABLE k1 (Id INTEGER PRIMARY KEY, Nx INTEGER, V INTEGER);
CREATE TABLE k2 (Id INTEGER PRIMARY KEY, Nx INTEGER, V INTEGER);
CREATE TABLE k3 (Id INTEGER PRIMARY KEY, Nx INTEGER, V INTEGER);
CREATE TABLE k4 (Id INTEGER PRIMARY KEY, Nx INTEGER, V INTEGER);
CREATE TABLE m (Id INTEGER, Nx INTEGER, V INTEGER);
INSERT INTO k1 VALUES (1, 2, 10), (2, 3, 20), (3, 9, 30), (4, 1, 40), (5, NULL, 50), (6, 4, 60);
INSERT INTO k2 VALUES (1, 4, 11), (2, 1, 21), (3, 3, 31), (4, 2, 41);
INSERT INTO k3 VALUES (1, 2, 12), (2, 4, 22), (3, 7, 32), (4, 1, 42);
INSERT INTO k4 VALUES (1, 0, 13), (2, 0, 23), (4, 0, 43);
INSERT INTO m VALUES (1, 2, 100), (1, 4, 101), (3, 1, 102), (4, 4, 103), (4, 3, 104);
CREATE TABLE codes (Id INTEGER PRIMARY KEY, V INTEGER);
INSERT INTO codes VALUES (1, 7), (2, 14), (3, 21), (4, 28), (5, 35), (6, 42), (7, 49), (8, 56), (9, 63), (10, 70), (11, 77), (12, 84);
CREATE TABLE o (Id INTEGER PRIMARY KEY, C INTEGER);
INSERT INTO o VALUES (1, 5), (2, 10), (3, 2), (4, 7), (5, 12), (6, 4), (7, 9), (8, 1), (9, 6), (10, 11), (11, 3), (12, 8), (13, 0), (14, 5), (15, 10), (16, 2), (17, 7), (18, 12), (19, 4), (20, 9), (21, 1), (22, 6), (23, 11), (24, 3), (25, 8), (26, 0), (27, 5), (28, 10), (29, 2), (30, 7), (31, 12), (32, 4), (33, 9), (34, 1), (35, 6), (36, 11), (37, 3), (38, 8), (39, 0);

-- A chain of key lookups, each found by its key: the outer rows that
-- find no row at some depth are left out, the others joined whole.
-- same-as-sqlite
SELECT k1.Id, k2.Id, k3.Id, k4.Id, k4.V FROM k1, k2, k3, k4 WHERE k1.V < 45 AND k1.Nx = k2.Id AND k2.Nx = k3.Id AND k3.Nx = k4.Id;
-- rows unordered
1	2	1	2	23
4	1	4	1	13

-- The same chain written in another order.
-- same-as-sqlite
SELECT k1.Id, k2.V, k3.V, k4.V FROM k4, k2, k1, k3 WHERE k1.Nx = k2.Id AND k2.Nx = k3.Id AND k3.Nx = k4.Id;
-- rows unordered
1	21	12	23
4	11	42	13
6	41	22	43

-- LEFT joins down the chain: a miss at any depth reads NULL below it, and
-- the next outer row finds its rows again.
-- same-as-sqlite
SELECT k1.Id, k2.Id, k3.Id, k4.Id FROM k1 LEFT JOIN k2 ON k2.Id = k1.Nx LEFT JOIN k3 ON k3.Id = k2.Nx LEFT JOIN k4 ON k4.Id = k3.Nx;
-- rows unordered
1	2	1	2
2	3	3	NULL
3	NULL	NULL	NULL
4	1	4	1
5	NULL	NULL	NULL
6	4	2	4

-- A side with several rows to a key in the middle of the chain: each of
-- its rows takes the key lookups below it.
-- same-as-sqlite
SELECT k1.Id, m.V, k3.Id, k4.Id FROM k1 JOIN m ON m.Id = k1.Nx JOIN k3 ON k3.Id = m.Nx LEFT JOIN k4 ON k4.Id = k3.Nx;
-- rows unordered
4	100	2	4
4	101	4	1
2	102	1	2
6	103	4	1
6	104	3	NULL

-- Such a side at the chain's end: every row of it, below the key lookups.
-- same-as-sqlite
SELECT k1.Id, k2.Id, k3.Id, m.V FROM k1 JOIN k2 ON k2.Id = k1.Nx JOIN k3 ON k3.Id = k2.Nx LEFT JOIN m ON m.Id = k3.Nx;
-- rows unordered
1	2	1	NULL
2	3	3	NULL
4	1	4	100
4	1	4	101
6	4	2	103
6	4	2	104

-- same-as-sqlite
SELECT k1.Id, k2.Id, k3.Id, m.V FROM k1, k2, k3, m WHERE k1.Nx = k2.Id AND k2.Nx = k3.Id AND k3.Nx = m.Id;
-- rows unordered
4	1	4	100
4	1	4	101
6	4	2	103
6	4	2	104

-- A table of codes whose keys come again and again (the rows found for
-- them kept), after a key that finds none.
-- same-as-sqlite
SELECT codes.Id, COUNT(*), SUM(codes.V) FROM o JOIN codes ON codes.Id = o.C GROUP BY codes.Id ORDER BY 1;
-- rows
1	3	21
2	3	42
3	3	63
4	3	84
5	3	105
6	3	126
7	3	147
8	3	168
9	3	189
10	3	210
11	3	231
12	3	252

-- same-as-sqlite
SELECT o.C, codes.V FROM o LEFT JOIN codes ON codes.Id = o.C WHERE o.Id > 20;
-- rows unordered
1	7
6	42
11	77
3	21
8	56
0	NULL
5	35
10	70
2	14
7	49
12	84
4	28
9	63
1	7
6	42
11	77
3	21
8	56
0	NULL
