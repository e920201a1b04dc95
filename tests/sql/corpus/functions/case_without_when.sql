-- entry: expression
CASE x END
