-- The stock database: ten tables, their indexes and the one Options row.
-- The setup helper runs the statements one by one, in this order, on a new
-- database. Lookup rows (categories, suppliers, locations, colours, core
-- colours) cannot be deleted while a stock item refers to them.

CREATE TABLE "StockCategories" (
  "ID" INTEGER NOT NULL,
  "Name" VARCHAR(16),
  PRIMARY KEY ("ID"));

CREATE TABLE "Supplier" (
  "ID" INTEGER GENERATED ALWAYS AS IDENTITY NOT NULL,
  "Name" VARCHAR(24),
  PRIMARY KEY ("ID"));
CREATE INDEX "suNameIND" ON "Supplier" ("Name");

CREATE TABLE "Location" (
  "ID" INTEGER GENERATED ALWAYS AS IDENTITY NOT NULL,
  "Name" VARCHAR(32),
  PRIMARY KEY ("ID"));
CREATE INDEX "lcNameIND" ON "Location" ("Name");

CREATE TABLE "Colours" (
  "ID" INTEGER GENERATED ALWAYS AS IDENTITY NOT NULL,
  "Colour" VARCHAR(32),
  PRIMARY KEY ("ID"));
CREATE INDEX "clColourIND" ON "Colours" ("Colour");

CREATE TABLE "CoreColours" (
  "ID" INTEGER GENERATED ALWAYS AS IDENTITY NOT NULL,
  "Colour" VARCHAR(20),
  PRIMARY KEY ("ID"));
CREATE INDEX "crNameIND" ON "CoreColours" ("Colour");

-- The program writes CategoryID, SupplierID, ColourID and CoreColourID
-- itself: plain integers, not identities.
CREATE TABLE "Stock" (
  "ID" INTEGER GENERATED ALWAYS AS IDENTITY NOT NULL,
  "CategoryID" INTEGER REFERENCES "StockCategories" ("ID"),
  "SupplierID" INTEGER REFERENCES "Supplier" ("ID"),
  "ProductCode" VARCHAR(20),
  "Description" VARCHAR(40),
  "Dimensions" VARCHAR(16),
  "Lots" FLOAT,
  "LotSize" FLOAT,
  "LotUOM" VARCHAR(16),
  "Qty" FLOAT,
  "UOM" VARCHAR(16),
  "ReorderQty" INTEGER,
  "LocationID" INTEGER REFERENCES "Location" ("ID"),
  "ColourID" INTEGER REFERENCES "Colours" ("ID"),
  "CoreColourID" INTEGER REFERENCES "CoreColours" ("ID"),
  "Notes" CLOB,
  PRIMARY KEY ("ID"));
-- The stock grid reads one category's items by product code.
CREATE INDEX "stCategoryIND" ON "Stock" ("CategoryID", "ProductCode");

-- A cost line's quantity and total follow its lots, lot size and unit cost.
CREATE TABLE "StockCosts" (
  "ID" INTEGER GENERATED ALWAYS AS IDENTITY NOT NULL,
  "StockID" INTEGER NOT NULL,
  "Date" DATE,
  "Lots" FLOAT,
  "LotSize" FLOAT,
  "Qty" FLOAT COMPUTED ALWAYS AS "Lots" * "LotSize",
  "UnitCost" FLOAT,
  "UnitSell" FLOAT,
  "TotalCost" FLOAT COMPUTED ALWAYS AS "Qty" * "UnitCost",
  "Comments" VARCHAR(40),
  PRIMARY KEY ("ID"));
CREATE INDEX "scStockIND" ON "StockCosts" ("StockID", "Date");

CREATE TABLE "SubstitutionList" (
  "ID" INTEGER GENERATED ALWAYS AS IDENTITY NOT NULL,
  "Description" VARCHAR(40),
  PRIMARY KEY ("ID"));
CREATE INDEX "slDescriptionIND" ON "SubstitutionList" ("Description");

CREATE TABLE "SubstitutionItem" (
  "ID" INTEGER GENERATED ALWAYS AS IDENTITY NOT NULL,
  "SubstitutionListID" INTEGER NOT NULL,
  "StockID" INTEGER NOT NULL,
  PRIMARY KEY ("ID"));
CREATE INDEX "siListIND" ON "SubstitutionItem" ("SubstitutionListID");
CREATE INDEX "siStockIND" ON "SubstitutionItem" ("StockID");

-- One row. The backup folder is a path: wider than the 60 characters the
-- options dialog shows.
CREATE TABLE "Options" (
  "Company" VARCHAR(60),
  "BackupFolder" VARCHAR(255),
  "UpdateStockQty" BOOLEAN);
