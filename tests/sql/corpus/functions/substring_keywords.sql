-- entry: expression
SUBSTRING(s FROM 2 FOR 3)
