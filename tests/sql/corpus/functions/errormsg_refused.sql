-- entry: expression
ERRORMSG
