-- entry: expression
*
