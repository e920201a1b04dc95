-- entry: expression
'abc
