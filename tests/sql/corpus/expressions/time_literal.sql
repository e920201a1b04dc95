-- entry: expression
TIME '10:30'
