-- entry: expression
LENGTH(x) + CHAR_LENGTH(x) + character_length(x)
