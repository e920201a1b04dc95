/*
 * A word generator module for the tests, built twice from this source: for
 * the ANSI character set and, with QLX_MODULE_UNICODE, for Unicode.
 *
 * Words are runs of letters (ASCII letters and the accented letters from
 * 0xC0 on) and digits, with "*" inside words when wildcards are allowed.
 * Unlike the engine's splitter it keeps digits, short words and stop words,
 * so a test can tell which splitter ran. position is 1-based: the next
 * character to look at.
 *
 * A text that starts with one of these markers makes the module misbehave,
 * for the tests of the engine's checks:
 *   "!overlong"  answers a word length beyond the word buffer
 *   "!negative"  answers a negative word length
 *   "!stuck"     answers the word "stuck" without moving the position
 *   "!fail"      answers false; the error text is "cannot split at <pos>"
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quillbase_module.h"
#include "text_module_common.h"

typedef struct Instance {
  char error[128];
} Instance;

static int StartsWith(const QLXChar* text, int32_t length, const char* marker) {
  int32_t i = 0;
  for (; marker[i] != 0; ++i)
    if (i >= length || text[i] != (QLXChar)(unsigned char)marker[i]) return 0;
  return 1;
}

static int IsWordChar(QLXChar c, QLXBool wildcards) {
#ifdef QLX_MODULE_UNICODE
  unsigned int code = (unsigned int)c;
#else
  unsigned int code = (unsigned char)c;
#endif
  if (code == '*') return wildcards != 0;
  if ((code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z')) return 1;
  if (code >= '0' && code <= '9') return 1;
  return code >= 0xC0 && code != 0xD7 && code != 0xF7 && code <= 0x24F;
}

QLXBool ValidateQLXModule(int32_t kind) {
  return kind == QLX_MODULE_KIND_WORD_GENERATOR;
}

QLXBool OpenQLXModule(QLXModuleHandle* handle) {
  Instance* instance = (Instance*)calloc(1, sizeof(Instance));
  if (instance == NULL) return QLX_FALSE;
  *handle = instance;
  return QLX_TRUE;
}

QLXBool CloseQLXModule(QLXModuleHandle handle) {
  free(handle);
  return QLX_TRUE;
}

QLXBool GetQLXModuleErrorMsg(QLXModuleHandle handle, QLXChar* buffer, int32_t* length) {
  return DeliverErrorText(((const Instance*)handle)->error, buffer, length);
}

QLXBool CallQLXWordGenerator(QLXModuleHandle handle, int32_t collation, const QLXChar* text,
                             int32_t textLength, QLXChar* word, int32_t wordSize,
                             int32_t* wordLength, int32_t* position, QLXBool wildcardsAllowed) {
  Instance* instance = (Instance*)handle;
  (void)collation;
  if (StartsWith(text, textLength, "!overlong")) {
    *wordLength = wordSize + 10;
    return QLX_TRUE;
  }
  if (StartsWith(text, textLength, "!negative")) {
    *wordLength = -5;
    return QLX_TRUE;
  }
  if (StartsWith(text, textLength, "!stuck")) {
    const char* stuck = "stuck";
    for (int32_t i = 0; i < 5; ++i) word[i] = (QLXChar)stuck[i];
    *wordLength = 5;
    return QLX_TRUE;
  }
  if (StartsWith(text, textLength, "!fail")) {
    snprintf(instance->error, sizeof instance->error, "cannot split at %d", (int)*position);
    return QLX_FALSE;
  }

  int32_t i = *position > 0 ? *position - 1 : 0;
  while (i < textLength && !IsWordChar(text[i], wildcardsAllowed)) ++i;
  int32_t length = 0;
  while (i < textLength && IsWordChar(text[i], wildcardsAllowed)) {
    if (length < wordSize) word[length++] = text[i];
    ++i;
  }
  *wordLength = length;
  *position = i + 1;
  return QLX_TRUE;
}
