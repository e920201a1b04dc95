-- entry: expression
CURRENT_DATE = CURRENT_DATE() OR CURRENT_DATE(UTC) = d
