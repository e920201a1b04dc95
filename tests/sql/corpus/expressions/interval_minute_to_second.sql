-- entry: expression
INTERVAL '1:2' MINUTE TO SECOND
