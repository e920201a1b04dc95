-- entry: expression
SUBSTR(s, 2, 3)
