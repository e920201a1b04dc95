// Demo data for a new stock database: the same rows for the same sizes.
#pragma once

#include "quillbase.h"

namespace tarnley {

// Fills a database made by the schema script (all tables empty): lookup
// lists, up to ten categories, items stock items with costsPerItem cost
// lines each (some negative: returns), and substitution lists of three
// items of one category. The items' Lots and Qty are their cost lines'
// totals.
void AddDemoData(quillbase::TQLXDatabase& database, int items, int costsPerItem);

}  // namespace tarnley
