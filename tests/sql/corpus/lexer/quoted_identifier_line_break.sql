-- entry: expression
"ab
cd"
