-- entry: function
-- flags: 0x1000000
PROCEDURE "p"() BEGIN END
