-- entry: expression
a MOD b / c
