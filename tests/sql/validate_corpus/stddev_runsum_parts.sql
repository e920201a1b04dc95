SELECT STDDEV(UnitCost), RUNSUM(Quantity) FROM CostLots
