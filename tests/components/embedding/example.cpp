#include <cstdio>

#include "quillbase.h"

using namespace quillbase;

// Usage: example <configuration folder> <Administrator password>
int main(int argc, char** argv) {
  if (argc < 3) return 2;
  TQLXRuntime runtime;  // makes DefaultEngine() and DefaultSession()
  TQLXEngineSettings settings = DefaultEngine()->Settings();
  settings.ConfigPath = argv[1];
  DefaultEngine()->SetSettings(settings);
  DefaultSession()->SetLoginUser("Administrator");
  DefaultSession()->SetLoginPassword(argv[2]);
  try {
    TQLXDatabase stock;  // belongs to DefaultSession, which connects on open
    stock.SetDatabaseName("Main");
    stock.SetDatabase("Stock");  // as the configuration lists it
    // The first run makes the table; a later run finds it and starts over.
    if (stock.Execute("SELECT * FROM Information.Tables WHERE Name = 'Items'") == 0)
      stock.Execute("CREATE TABLE Items (Id INTEGER, Name VARCHAR(30))");
    stock.StartTransaction({"Items"});
    stock.Execute("DELETE FROM Items");
    TQLXParams row = {
        {"Id", TQLXFieldType::ftInteger, TQLXParamType::ptInput, 0, std::int64_t{1}},
        {"Name", TQLXFieldType::ftString, TQLXParamType::ptInput, 30, std::string("Hinge")}};
    stock.Execute("INSERT INTO Items VALUES (?, ?)", &row);
    stock.Commit();
    std::printf("%d row(s)\n", stock.Execute("SELECT * FROM Items WHERE Name = 'Hinge'"));
    stock.Execute("SELECT * FROM Nowhere");
  } catch (const EQLXError& error) {
    std::printf("error %d: %s\n", error.ErrorCode(), error.ErrorMsg().c_str());
    return error.ErrorCode() == 700 ? 0 : 1;
  }
  return 1;
}
