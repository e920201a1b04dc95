SELECT CategoryID + SUM(LotQty) FROM Stock GROUP BY CategoryID
