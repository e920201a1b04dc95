-- entry: expression
ATAN2(x y)
