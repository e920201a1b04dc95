/* Modules that fail the engine's checks, one source built twice:
 *   nokind_module:       exports no ValidateQLXModule (no kind at all)
 *   unicodeonly_module:  an external-routines module built for the Unicode
 *                        character set only, that exports none of the
 *                        routine entry points and whose OpenQLXModule fails */
#include <errno.h>

#include "quillbase_module.h"

#ifndef BROKEN_NO_KIND
QLX_MODULE_EXPORT QLXBool ValidateQLXModule(int32_t kind) {
  return kind == QLX_MODULE_KIND_EXTERNAL_ROUTINES;
}

QLX_MODULE_EXPORT QLXBool ValidateQLXModuleCharacterSet(int32_t characterSet) {
  return characterSet == QLX_MODULE_CHARSET_UNICODE;
}
#endif

QLX_MODULE_EXPORT QLXBool OpenQLXModule(QLXModuleHandle* handle) {
  *handle = 0;
  errno = EACCES;
  return QLX_FALSE;
}
