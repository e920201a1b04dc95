-- entry: statement
-- flags: 0x4000E44
CREATE TRIGGER g AFTER UPDATE OF a, b ON t AT 2 WHEN NewRow.a > 1 BEGIN END DESCRIPTION 'd'
