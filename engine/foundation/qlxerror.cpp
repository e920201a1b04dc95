/*
 * Builds the texts of engine failures and turns a caught failure back into text. An EQLXException
 * keeps the bare message beside the prefixed one, and FailureText returns the bare one, so
 * embedding it in another message repeats no prefix.
 */
#include "qlxerror.h"

#include "qlxstring.h"

namespace qlx {

std::string EQLXException::BuildMessage(Int32 errorCode, const std::string& msg) {
  if (errorCode >= 1 && errorCode <= 9999) {
    std::string message = FormatText("Quillbase Error #%s ", {Int32ToStr(errorCode)});
    // Appended after formatting, so a "%s" inside the message stays plain text.
    message.append(msg);
    return message;
  }
  return msg;
}

EQLXException::EQLXException(Int32 errorCode, const std::string& msg)
    : EQLXBaseException(BuildMessage(errorCode, msg)), errorCode_(errorCode), errorMsg_(msg) {}

EQLXException::EQLXException(Int32 errorCode, const std::string& msg, Int32 line, Int32 column)
    : EQLXBaseException(BuildMessage(errorCode, msg)),
      errorCode_(errorCode),
      errorMsg_(msg),
      errorLine_(line),
      errorColumn_(column) {}

void RaiseAbort(const std::string& msg) {
  throw EQLXAbortException(msg);
}

void RaiseError(Int32 errorCode, const std::string& msg) {
  throw EQLXException(errorCode, msg);
}

std::string FailureText(std::exception_ptr failure) {
  // EQLXException must be caught before its base std::exception, or the prefixed text would be
  // returned.
  try {
    std::rethrow_exception(failure);
  } catch (const EQLXException& e) {
    return e.ErrorMsg();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace qlx
