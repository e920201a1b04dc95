-- entry: expression
CAST(x, DECIMAL(10))
