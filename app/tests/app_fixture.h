// What the kit's tests share: the start-up tests' scripted services and a
// fresh configuration with one database, made through the components.
#pragma once

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QStringList>
#include <QTemporaryDir>
#include <deque>
#include <memory>
#include <string>

#include "kit/qkservices.h"
#include "scratch_database.h"
#include "startup_fixture.h"
#include "quillbase.h"

// Readable failures for Qt strings.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE

namespace tarnley::testing {

// Installs scripted services for the test's life.
class ServicesTest : public ::testing::Test {
 protected:
  ServicesTest() { SetServices(&services_); }
  ~ServicesTest() override { SetServices(nullptr); }
  StartupServices services_;
};

// A runtime over a fresh configuration that lists the database "Kit"; the
// database component "dbKit" is open on it.
class DatabaseTest : public ServicesTest {
 protected:
  DatabaseTest() : scratch_("Kit", "dbKit") {}

  void Run(const std::string& sql) { scratch_.Database().Execute(sql); }
  QString Folder() const { return scratch_.Folder(); }
  // A table component of the test database, opened.
  void OpenTable(quillbase::TQLXTable& table, const std::string& name) {
    table.SetDatabaseName("dbKit");
    table.SetTableName(name);
    table.Open();
  }

  ScratchDatabase scratch_;
};

}  // namespace tarnley::testing
