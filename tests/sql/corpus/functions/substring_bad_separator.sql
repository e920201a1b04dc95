-- entry: expression
SUBSTRING(s TO 2)
