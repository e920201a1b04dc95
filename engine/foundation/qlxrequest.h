// Display names of the request codes that every log event carries: the
// operation a session was performing.
#pragma once

#include <string>

#include "qlxtypes.h"

namespace qlx {

// The operation's name; "None" for a code outside the table.
std::string GetRequestName(Int32 code);

}  // namespace qlx
