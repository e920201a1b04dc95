// The engine's exceptions.
//
// Every engine failure is an EQLXException with a numeric code and a message
// formatted by its raise site. EQLXAbortException ends an operation silently:
// it deliberately does not derive from EQLXException so that handlers of engine
// errors let it pass. Infrastructure failures (handle tables, threads) raise
// EQLXRuntimeError, which callers at the component boundary report as 9999.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

#include "qlxtypes.h"

namespace qlx {

// The base of every exception the engine raises: carries the text shown to the user.
class EQLXBaseException : public std::exception {
 public:
  explicit EQLXBaseException(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }

 protected:
  void SetMessage(std::string message) { message_ = std::move(message); }

 private:
  std::string message_;
};

class EQLXException : public EQLXBaseException {
 public:
  EQLXException(Int32 errorCode, const std::string& msg);
  EQLXException(Int32 errorCode, const std::string& msg, Int32 line, Int32 column);

  // Named forms of the two constructors.
  static EQLXException Create(Int32 errorCode, const std::string& msg) {
    return EQLXException(errorCode, msg);
  }
  static EQLXException CreateAtPosition(Int32 errorCode, const std::string& msg, Int32 line,
                                        Int32 column) {
    return EQLXException(errorCode, msg, line, column);
  }

  Int32 ErrorCode() const noexcept { return errorCode_; }
  const std::string& ErrorMsg() const noexcept { return errorMsg_; }
  Int32 ErrorLine() const noexcept { return errorLine_; }
  Int32 ErrorColumn() const noexcept { return errorColumn_; }

  // The displayed message: prefixed with "Quillbase Error #<code> " for codes 1..9999.
  static std::string BuildMessage(Int32 errorCode, const std::string& msg);

 private:
  Int32 errorCode_ = 0;
  std::string errorMsg_;
  Int32 errorLine_ = 0;
  Int32 errorColumn_ = 0;
};

// Ends an operation without an error report; every layer lets it pass.
class EQLXAbortException : public EQLXBaseException {
 public:
  using EQLXBaseException::EQLXBaseException;
};

// Infrastructure failures that are not engine errors (handle tables, threads).
class EQLXRuntimeError : public EQLXBaseException {
 public:
  using EQLXBaseException::EQLXBaseException;
};

[[noreturn]] void RaiseAbort(const std::string& msg);

// Convenience for the common raise site: FormatText(format, args) under a code.
[[noreturn]] void RaiseError(Int32 errorCode, const std::string& msg);

// The message of a caught failure of any kind, for texts that report it
// alongside another one (an undo or a restore that failed in turn).
std::string FailureText(std::exception_ptr failure);

}  // namespace qlx
