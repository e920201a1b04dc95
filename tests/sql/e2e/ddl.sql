-- needs statements
-- Data definition as a client sends it: ALTER TABLE's clauses on rows that
-- stay, a failing clause that changes nothing, views, indexes, triggers and
-- table maintenance.
CREATE TABLE stock (id INTEGER PRIMARY KEY, qty INTEGER, bin VARCHAR(10));

INSERT INTO stock VALUES (1, 5, 'A1'), (2, 0, 'B2'), (3, 12, 'A1');
-- affected 3

ALTER TABLE stock ADD COLUMN reorder INTEGER AT 0, ALTER COLUMN bin MOVE TO 1;

SELECT * FROM stock;
-- rows
A1	NULL	1	5
B2	NULL	2	0
A1	NULL	3	12

ALTER TABLE stock ALTER COLUMN reorder SET 4, ADD CONSTRAINT positive CHECK (qty > 0);
-- error 1004

SELECT bin, reorder, id, qty FROM stock WHERE id = 2;
-- rows
B2	NULL	2	0

ALTER TABLE stock ALTER COLUMN reorder SET 4;

INSERT INTO stock (id, qty, bin) VALUES (4, 1, 'C3');
-- affected 1

SELECT id, reorder FROM stock WHERE id >= 3;
-- rows
3	NULL
4	4

ALTER TABLE stock ALTER COLUMN qty RESTART WITH 10;
-- error 100 Only identity columns can have their sequence restarted

ALTER TABLE stock RENAME COLUMN reorder TO minimum, DROP COLUMN bin;

SELECT id, minimum, qty FROM stock WHERE id = 4;
-- rows
4	4	1

CREATE VIEW low AS SELECT id, qty FROM stock WHERE qty < 5;

SELECT id FROM low;
-- rows unordered
2
4

CREATE INDEX by_qty ON stock (qty DESC);

RENAME INDEX by_qty ON stock TO qty_down;

DROP INDEX qty_down FROM stock;

CREATE TRIGGER tenfold BEFORE INSERT ON stock BEGIN SET NewRow.qty = NewRow.qty * 10; END;

INSERT INTO stock (id, qty) VALUES (5, 3);
-- affected 1

SELECT qty FROM stock WHERE id = 5;
-- rows
30

DISABLE TRIGGERS ON stock;

INSERT INTO stock (id, qty) VALUES (6, 3);
-- affected 1

SELECT qty FROM stock WHERE id = 6;
-- rows
3

DROP TRIGGER tenfold FROM stock;

EMPTY TABLE nowhere;
-- error 401

DROP VIEW low;

RENAME TABLE stock TO goods;

SELECT COUNT(*) FROM goods;
-- rows
6

DROP TABLE goods;

SELECT COUNT(*) FROM goods;
-- error 700
