-- entry: expression
.5.3
