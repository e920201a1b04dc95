-- entry: expression
CURRENT_DATE(LOCAL)
