/*
 * A text filter module for the tests, built twice from this source: for the
 * ANSI character set and, with QLX_MODULE_UNICODE, for Unicode.
 *
 * Filter types (compared ignoring ASCII letter case):
 *   "markup"    every <...> tag becomes one blank
 *   "upper"     ASCII letters in upper case
 *   "fail"      answers false; the error text is "cannot filter <length>"
 *   "overlong"  the delivering call of GetQLXOutputText claims more
 *               characters than the buffer the engine gave
 *   "negative"  the sizing call of GetQLXOutputText answers a negative length
 * Any other type passes the text through unchanged.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quillbase_module.h"
#include "text_module_common.h"

enum Misbehaviour { NONE, OVERLONG, NEGATIVE };

typedef struct Instance {
  QLXChar* output;
  int32_t outputLength;
  enum Misbehaviour misbehaviour;
  char error[128];
} Instance;

static int TypeIs(const QLXChar* type, const char* name) {
  size_t i = 0;
  for (; name[i] != 0; ++i) {
    unsigned int c = (unsigned int)type[i];
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    if (c != (unsigned char)name[i]) return 0;
  }
  return type[i] == 0;
}

QLXBool ValidateQLXModule(int32_t kind) {
  return kind == QLX_MODULE_KIND_TEXT_FILTER;
}

QLXBool OpenQLXModule(QLXModuleHandle* handle) {
  Instance* instance = (Instance*)calloc(1, sizeof(Instance));
  if (instance == NULL) return QLX_FALSE;
  *handle = instance;
  return QLX_TRUE;
}

QLXBool CloseQLXModule(QLXModuleHandle handle) {
  Instance* instance = (Instance*)handle;
  free(instance->output);
  free(instance);
  return QLX_TRUE;
}

QLXBool GetQLXModuleErrorMsg(QLXModuleHandle handle, QLXChar* buffer, int32_t* length) {
  return DeliverErrorText(((const Instance*)handle)->error, buffer, length);
}

QLXBool CallQLXTextFilter(QLXModuleHandle handle, const QLXChar* filterType, const QLXChar* text,
                          int32_t length) {
  Instance* instance = (Instance*)handle;
  instance->misbehaviour = NONE;
  if (TypeIs(filterType, "fail")) {
    snprintf(instance->error, sizeof instance->error, "cannot filter %d", (int)length);
    return QLX_FALSE;
  }
  if (TypeIs(filterType, "overlong")) instance->misbehaviour = OVERLONG;
  if (TypeIs(filterType, "negative")) instance->misbehaviour = NEGATIVE;

  QLXChar* output = (QLXChar*)realloc(instance->output, sizeof(QLXChar) * ((size_t)length + 1));
  if (output == NULL) return QLX_FALSE;
  instance->output = output;
  const int markup = TypeIs(filterType, "markup");
  const int upper = TypeIs(filterType, "upper");
  int32_t n = 0;
  int inTag = 0;
  for (int32_t i = 0; i < length; ++i) {
    QLXChar c = text[i];
    if (markup && c == '<') {
      inTag = 1;
      continue;
    }
    if (inTag) {
      if (c == '>') {
        inTag = 0;
        output[n++] = ' ';
      }
      continue;
    }
    if (upper && c >= 'a' && c <= 'z') c = (QLXChar)(c - ('a' - 'A'));
    output[n++] = c;
  }
  instance->outputLength = n;
  return QLX_TRUE;
}

QLXBool GetQLXOutputText(QLXModuleHandle handle, QLXChar* buffer, int32_t* length) {
  const Instance* instance = (const Instance*)handle;
  if (buffer == NULL) {
    *length = instance->misbehaviour == NEGATIVE ? -1 : instance->outputLength;
    return QLX_TRUE;
  }
  int32_t n = instance->outputLength;
  if (n > *length) n = *length;
  memcpy(buffer, instance->output, sizeof(QLXChar) * (size_t)n);
  *length = instance->misbehaviour == OVERLONG ? n + 1000 : n;
  return QLX_TRUE;
}
