-- entry: expression
"a""b"
