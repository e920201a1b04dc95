-- entry: expression
a = ?
