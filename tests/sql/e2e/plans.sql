-- Plan texts byte for byte (the seconds of the footer written <s>).
CREATE TABLE t (k INTEGER PRIMARY KEY, a INTEGER, b VARCHAR(10));
CREATE INDEX t_a ON t (a);
INSERT INTO t VALUES (1, 10, 'x'), (2, 20, 'y'), (3, 10, 'z');

SELECT k, b FROM t WHERE a = 10 ORDER BY k;
-- rows
1	x
3	z
-- plan select_where_order.plan

UPDATE t SET b = 'w' WHERE a = 10;
-- affected 2
-- plan update_where.plan

DELETE FROM t;
-- affected 3
-- plan delete_all.plan
