-- nulls legacy
-- Expressions without the standard NULL behaviour: arithmetic and
-- comparisons run on a NULL operand's cleared datum (0, the empty text),
-- NULL AND x is x. IS NULL still sees NULLs; division by zero is NULL
-- under either setting.
CREATE TABLE v (id INTEGER, a INTEGER, b INTEGER, s VARCHAR(10));
INSERT INTO v VALUES (1, 7, 2, 'ab'), (2, NULL, 3, NULL), (3, NULL, NULL, 'x');

SELECT id, a + 1, a * b, a - b FROM v ORDER BY id;
-- rows
1	8	14	5
2	1	0	-3
3	1	0	0

SELECT id, a = b, a IS NULL FROM v ORDER BY id;
-- rows
1	FALSE	FALSE
2	FALSE	TRUE
3	TRUE	TRUE

SELECT id FROM v WHERE a < 5 ORDER BY id;
-- rows
2
3

SELECT id FROM v WHERE a > 0 OR b > 2 ORDER BY id;
-- rows
1
2

SELECT id, s + 'z' FROM v ORDER BY id;
-- rows
1	abz
2	z
3	xz

SELECT id, b / a FROM v ORDER BY id;
-- rows
1	0.285714285714286
2	NULL
3	NULL

SELECT COUNT(a), SUM(a), COUNT(*) FROM v;
-- rows
1	7	3
