// The file-level maintenance of a table file: names, the ".Old" copy,
// header verification and the backup chunk stream.
#include "qlxtablefile.h"

namespace qlx {

bool TQLXTableFileManager::VerifyHeader(bool /*repair*/, bool& /*errorsFound*/) { return true; }

}  // namespace qlx
