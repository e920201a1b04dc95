-- entry: expression
#
