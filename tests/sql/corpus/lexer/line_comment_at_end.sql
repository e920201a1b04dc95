-- entry: expression
abc -- comment
