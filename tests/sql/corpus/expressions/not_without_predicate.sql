-- entry: expression
a NOT NULL
