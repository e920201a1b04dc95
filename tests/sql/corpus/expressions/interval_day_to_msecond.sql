-- entry: expression
INTERVAL '1 2:3:4.5' DAY TO MSECOND
