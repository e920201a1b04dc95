SELECT d.n FROM (SELECT CategoryID, COUNT(*) AS n FROM Stock GROUP BY CategoryID) d WHERE d.n > 1
