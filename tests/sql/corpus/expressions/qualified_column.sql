-- entry: expression
-- flags: pfQualifiedNames
t.a + T.b
