// A process locale that writes "," for the decimal point, for the tests of
// texts that must write "." whatever the locale: the C++ global locale
// always, and the C library's numeric locale too where the machine has a
// comma locale installed.
#pragma once

#include <clocale>
#include <locale>
#include <string>

namespace qlx::query_test {

// A numeric punctuation that writes "," for the decimal point.
struct CommaDecimal : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
};

class CommaLocale {
 public:
  CommaLocale()
      : before_(std::locale::global(std::locale(std::locale::classic(), new CommaDecimal))),
        numeric_(std::setlocale(LC_NUMERIC, nullptr)) {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
      if (std::setlocale(LC_NUMERIC, name) != nullptr) break;
  }
  ~CommaLocale() {
    std::setlocale(LC_NUMERIC, numeric_.c_str());
    std::locale::global(before_);
  }
  CommaLocale(const CommaLocale&) = delete;
  CommaLocale& operator=(const CommaLocale&) = delete;

 private:
  std::locale before_;
  std::string numeric_;
};

}  // namespace qlx::query_test
