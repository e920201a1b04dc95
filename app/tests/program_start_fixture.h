// The program's start as the start-up tests drive it, against the data
// folder of the test: whether its data module opened, and its last box.
#pragma once

#include <QString>
#include <QStringList>

#include "startup_fixture.h"
#include "stock/dmdata.h"

namespace tarnley::testing {

class ProgramStartTest : public StartupTest {
 public:
  // The program's start: whether it opened, and its last box.
  bool Start(QString& box) {
    services_.boxes.clear();
    TdmData module;
    const bool opened = module.DataModuleCreate();
    box = services_.boxes.empty() ? QString() : services_.boxes.back().text;
    return opened;
  }

  QString StockCount() {
    const QStringList rows = Rows(QStringLiteral("SELECT COUNT(*) FROM Stock"), QStringLiteral("TarnleyStock"));
    return rows.isEmpty() ? QString() : rows.front();
  }
};

}  // namespace tarnley::testing
