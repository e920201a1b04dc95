// Whether the bytes a row image holds for a stored column are a value of
// the column: what verification asks of every live row, and what keeps a
// row's damaged bytes out of the copy a repair sets aside.
//
// Only bytes no write can leave are faults: a null byte other than 0 (NULL)
// and 1, a Boolean other than 0 and 1, a date, time or timestamp outside the
// calendar's range, a decimal with digits beyond its column's scale (every
// stored decimal is rounded to it). Numbers of the other types are whatever
// their bits say; a text or bytes count beyond the declared length is cut by
// the repair rather than condemning the row; BLOB references have checks of
// their own.
//
// Stateless and reentrant.
#pragma once

#include <span>
#include <string>

#include "qlxtypes.h"

namespace qlx {

class TQLXColumn;

// "" when the column's bytes in image are NULL or a value of the column (a
// column the image cannot hold reads NULL); else what is wrong with them.
std::string StoredValueFault(const TQLXColumn& column, std::span<const UInt8> image);

}  // namespace qlx
