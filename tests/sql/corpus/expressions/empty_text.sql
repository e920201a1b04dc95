-- entry: expression

