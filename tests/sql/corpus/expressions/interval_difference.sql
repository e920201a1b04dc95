-- entry: expression
(d1 - d2) DAY TO HOUR
