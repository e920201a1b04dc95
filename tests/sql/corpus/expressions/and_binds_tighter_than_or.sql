-- entry: expression
a OR b AND c
