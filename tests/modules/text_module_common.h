/*
 * What the text filter and word generator test modules share: the character
 * set check of their build and the delivery of an instance's error text
 * through the two-call protocol (nil buffer: the length; else at most
 * *length characters).
 */
#ifndef TEXT_MODULE_COMMON_H
#define TEXT_MODULE_COMMON_H

#include <string.h>

#include "quillbase_module.h"

QLXBool ValidateQLXModuleCharacterSet(int32_t characterSet) {
#ifdef QLX_MODULE_UNICODE
  return characterSet == QLX_MODULE_CHARSET_UNICODE;
#else
  return characterSet == QLX_MODULE_CHARSET_ANSI;
#endif
}

/* An ASCII text delivered into buffer. */
static QLXBool DeliverErrorText(const char* text, QLXChar* buffer, int32_t* length) {
  int32_t needed = (int32_t)strlen(text);
  if (buffer == NULL) {
    *length = needed;
    return QLX_TRUE;
  }
  if (needed > *length) needed = *length;
  for (int32_t i = 0; i < needed; ++i) buffer[i] = (QLXChar)(unsigned char)text[i];
  *length = needed;
  return QLX_TRUE;
}

#endif
