-- entry: expression
ALLTRIM(x)
