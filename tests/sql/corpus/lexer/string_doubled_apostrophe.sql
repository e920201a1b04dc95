-- entry: expression
'it''s'
