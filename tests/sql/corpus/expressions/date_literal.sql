-- entry: expression
DATE '2024-02-29'
