-- entry: expression
CASE WHEN a THEN 1 END
