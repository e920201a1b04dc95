-- entry: expression
SUBSTRING(s FROM 2)
