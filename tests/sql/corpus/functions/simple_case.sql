-- entry: expression
CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'c' END
