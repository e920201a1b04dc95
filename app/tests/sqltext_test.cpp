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

TEST(SqlText, UnheldCharactersAreNamedOnceInTheOrderTyped) {
  struct Case {
    QString text;
    QStringList unheld;
  };
  for (const Case& c : std::vector<Case>{
           {QString::fromUtf8("\u041c\u043e\u043b\u043e\u043a\u043e 1 \u043b"),
            {QString::fromUtf8("\u041c"), QString::fromUtf8("\u043e"), QString::fromUtf8("\u043b"),
             QString::fromUtf8("\u043a")}},
           {QString::fromUtf8("Cr\u00e8me br\u00fbl\u00e9e \u20ac5 Stra\u00dfe"), {}},
           // One character outside the Basic Multilingual Plane is one, however often.
           {QString::fromUtf8("Box \U0001F4E6 \U0001F4E6"), {QString::fromUtf8("\U0001F4E6")}},
           // What shows nothing alone is named by its code.
           {QString::fromUtf8("A\u200bB\u2003C x\u0301"), {"U+200B", "U+2003", "U+0301"}},
           // A lone half of a surrogate pair is no character at all.
           {QString(QChar(0xD83D)) + QStringLiteral("a"), {"U+D83D"}},
       }) {
    EXPECT_EQ(UnheldCharacters(c.text), c.unheld) << c.text.toStdString();
    if (c.unheld.isEmpty()) {
      EXPECT_EQ(FromEngineText(ToEngineText(c.text)), c.text);
    }
  }
  // A letter typed as a base and a combining accent is the held letter.
  const QString decomposed = QString::fromUtf8("Cafe\u0301");
  EXPECT_EQ(UnheldCharacters(decomposed), QStringList());
  EXPECT_EQ(ToEngineText(decomposed), "Caf\xe9");
}

}  // namespace
}  // namespace tarnley
