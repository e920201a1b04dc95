-- entry: expression
DATE 5
