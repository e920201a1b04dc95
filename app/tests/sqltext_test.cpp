#include <gtest/gtest.h>

#include "kit/sqltext.h"

namespace tarnley {
namespace {

TEST(SqlText, QuotesDoubleTheirOwnQuoteOnly) {
  EXPECT_EQ(QuoteIdentifier(QStringLiteral("Tarnley's \"Stock\"")), QStringLiteral("\"Tarnley's \"\"Stock\"\"\""));
  EXPECT_EQ(QuoteLiteral(QStringLiteral("x'; DROP STORE \"S\" --")), QStringLiteral("'x''; DROP STORE \"S\" --'"));
  EXPECT_EQ(QuoteLiteral(QString()), QStringLiteral("''"));
}

TEST(SqlText, EngineTextIsWindows1252) {
  struct Case {
    QString text;
    std::string engine;
  };
  for (const Case& c : std::vector<Case>{{QStringLiteral("Plain"), "Plain"},
                                         {QString::fromUtf8("Caf\u00e9 \u00fc"), "Caf\xe9 \xfc"},
                                         {QString::fromUtf8("\u20ac5 \u2013 \u201cq\u201d"), "\x80" "5 \x96 \x93q\x94"}}) {
    EXPECT_EQ(ToEngineText(c.text), c.engine);
    EXPECT_EQ(FromEngineText(c.engine), c.text);
  }
  // What the code page lacks becomes '?'; its five unused bytes come back as '?'.
  EXPECT_EQ(ToEngineText(QString::fromUtf8("\u4e2d")), "?");
  EXPECT_EQ(FromEngineText("\x81"), QStringLiteral("?"));
}

}  // namespace
}  // namespace tarnley
