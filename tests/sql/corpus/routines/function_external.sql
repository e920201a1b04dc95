-- entry: function
-- flags: 0x1000000
FUNCTION "Ext"(IN a VARCHAR) RETURNS BOOLEAN EXTERNAL NAME "extmod"
