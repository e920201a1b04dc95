-- entry: expression
.5
