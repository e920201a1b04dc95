-- DELETE without a WHERE empties a table at once where nothing could tell it
-- from deleting the rows one by one: the rows affected are counted, an
-- identity goes on from where it stood, and a table a foreign key refers to
-- keeps the row-by-row outcome.
CREATE TABLE lot (id INTEGER GENERATED ALWAYS AS IDENTITY, qty INTEGER);

INSERT INTO lot (qty) VALUES (5), (6), (7);
-- affected 3

DELETE FROM lot;
-- affected 3

DELETE FROM lot;
-- affected 0

INSERT INTO lot (qty) VALUES (8);
-- affected 1

SELECT id, qty FROM lot;
-- rows
4	8

CREATE TABLE parent (k INTEGER PRIMARY KEY, name VARCHAR(10));

CREATE TABLE child (k INTEGER REFERENCES parent (k));

INSERT INTO parent VALUES (1, 'a'), (2, 'b');
-- affected 2

INSERT INTO child VALUES (2);
-- affected 1

DELETE FROM parent;
-- error 1004

SELECT k, name FROM parent;
-- rows unordered
1	a
2	b

DELETE FROM child;
-- affected 1

DELETE FROM parent;
-- affected 2

SELECT COUNT(*) FROM parent;
-- rows
0
