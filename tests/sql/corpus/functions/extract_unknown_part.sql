-- entry: expression
EXTRACT(CENTURY FROM d)
