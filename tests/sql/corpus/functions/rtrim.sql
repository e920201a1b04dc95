-- entry: expression
RTRIM(x)
