-- entry: expression
-- flags: pfStopAtNotNull
a NOT NULL
