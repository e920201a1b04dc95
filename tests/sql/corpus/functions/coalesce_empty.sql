-- entry: expression
COALESCE()
