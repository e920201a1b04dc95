-- entry: expression
CAST(x AS MONEY)
