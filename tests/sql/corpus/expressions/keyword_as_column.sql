-- entry: expression
from + where
