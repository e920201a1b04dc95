-- entry: expression
a   /* c */ -- d

