-- entry: expression
X 'AB'
