-- entry: expression
-- flags: pfParameters
a = ?
