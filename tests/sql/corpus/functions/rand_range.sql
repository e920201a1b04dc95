-- entry: expression
RAND(RANGE 10) + RAND(10) + RAND() + RAND
