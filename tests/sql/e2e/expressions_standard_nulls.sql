-- Expressions under the standard NULL behaviour: NULL in arithmetic,
-- comparisons and three-valued logic; CASE, COALESCE, CAST; integer
-- division and overflow; text concatenation.
CREATE TABLE v (id INTEGER, a INTEGER, b INTEGER, s VARCHAR(10), d DECIMAL(10,2), f FLOAT);
INSERT INTO v VALUES (1, 7, 2, 'ab', 1.25, 0.5), (2, NULL, 3, NULL, NULL, NULL), (3, -4, 0, 'x', -2.50, 1e20);

-- same-as-sqlite
SELECT id, a + b, a - b, a * b FROM v;
-- rows unordered
1	9	5	14
2	NULL	NULL	NULL
3	-4	-4	0

SELECT id, a / b FROM v WHERE id = 1;
-- rows
1	3.5

-- Division by zero gives NULL, not an error.
SELECT a / b FROM v WHERE id = 3;
-- rows
NULL

SELECT a * 2147483647 FROM v WHERE id = 1;
-- error 1011 out of the range of permissible values for the Integer type

-- same-as-sqlite
SELECT id FROM v WHERE a > 0 OR b > 2;
-- rows unordered
1
2

-- same-as-sqlite
SELECT id FROM v WHERE NOT (a > 0);
-- rows unordered
3

SELECT id, a = b - 3, a IS NULL FROM v ORDER BY id;
-- rows
1	FALSE	FALSE
2	NULL	TRUE
3	FALSE	FALSE

SELECT id, a = NULL FROM v;
-- error 700 found NULL

-- same-as-sqlite
SELECT id, CASE WHEN a > 0 THEN 'pos' WHEN a < 0 THEN 'neg' ELSE 'none' END, COALESCE(a, b, 0) FROM v;
-- rows unordered
1	pos	7
2	none	3
3	neg	-4

SELECT id, s + 'z', s || 'z' FROM v ORDER BY id;
-- rows
1	abz	abz
2	NULL	NULL
3	xz	xz

SELECT id, d * 2, d + 0.005, f FROM v ORDER BY id;
-- rows
1	2.50	1.255	0.5
2	NULL	NULL	NULL
3	-5.00	-2.495	1e+20

SELECT CAST(d AS INTEGER), UPPER(s), CHAR_LENGTH(s) FROM v WHERE id = 1;
-- rows
1	AB	2

SELECT id FROM v WHERE s LIKE 'a%' OR s IS NULL ORDER BY id;
-- rows
1
2
