-- entry: expression
TRIM(BOTH ' ' FROM x)
