// What the components share behind the public header: the three rules by
// which a component converts what the engine raises, the parameter exchange
// with a prepared statement, and component refusals.
//
// Thread safety: none beyond the calling component's.
#pragma once

#include <functional>
#include <string>

#include "qlxvariant.h"
#include "quillbase.h"

namespace qlx {
class TQLXParamValues;
}

namespace quillbase {

// Runs a clean-up however the scope ends.
template <typename F>
class ScopeExit {
 public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ~ScopeExit() { f_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F f_;
};

// Component refusals: a database error with a component message, no code.
[[noreturn]] void DatabaseError(const std::string& message);

// The error a caught failure becomes: the engine's code and texts, else 9999
// and the failure's own message.
EQLXError MakeError(const std::exception& failure);

// Each runs call and converts what it raises: an engine abort becomes
// EQLXSilentAbort (Silent), is swallowed (Quiet) or becomes an EQLXError
// like every other failure (ConvertAll). A component error (EQLXDatabaseError,
// EQLXError, EQLXSilentAbort: a handler of the program raised it inside the
// call) and anything that is not a std::exception pass unchanged.
void SilentAbortPolicy(const std::function<void()>& call);
void QuietAbortPolicy(const std::function<void()>& call);
void ConvertAllPolicy(const std::function<void()>& call);

// Before an execution: every engine value NULL, then by position while both
// lists last: the name; for a value of unknown type the type, subtype and the
// parameter's size as scale (decimals) or length; the value of input
// parameters.
void ParamsToEngineValues(const TQLXParams& params, qlx::TQLXParamValues& values);
// After an execution: the value of every output, in-out and result
// parameter, by position.
void EngineValuesToParams(TQLXParams& params, const qlx::TQLXParamValues& values);
// The field type of an engine parameter, and a decimal's scale as size; the
// type is assigned only when it differs.
void SetParamDataType(TQLXParam& param, std::int32_t dataType, std::int32_t subType,
                      std::int32_t scale, TQLXCharacterSet characterSet);

// The program's variant and the engine's: Empty and Null both ways, integers
// as 64 bits, currency and date-time as doubles, bytes as text.
qlx::TQLXVariant ToEngineVariant(const TQLXVariant& value);
TQLXVariant FromEngineVariant(const qlx::TQLXVariant& value);

// Text equality of names: case-insensitive, trailing blanks ignored.
bool NamesEqual(const std::string& a, const std::string& b);

}  // namespace quillbase
