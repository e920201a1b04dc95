-- entry: expression
TIMESTAMP '2024-02-29 10:30:00'
