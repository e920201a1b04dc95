/* External-routines module for the tests (ANSI, and without a character-set
 * entry point, so it is taken for both character sets). Its routines work on
 * INTEGER parameters:
 *   Echo      OUT = IN * 2, INOUT = INOUT + IN, RETURNS = IN + 100
 *   Fail      answers false; the error text says why
 *   NoOutput  runs, and delivers an output size of 0
 *   OverLong  announces 5 output bytes, then claims to have delivered 4096
 *   Negative  announces an output size of -1
 *   Short     delivers 3 bytes where the output values need more
 *   Log       sends a log message and a 70000-character status message
 *             through the callback; fails when the callback answers false
 *   Path      asks the callback for the configuration path and returns its
 *             byte length as RETURNS */
#include <stdlib.h>
#include <string.h>

#include "quillbase_module.h"

enum { MAX_OUTPUT = 256, LONG_STATUS = 70000 };

typedef struct {
  char error[128];
  unsigned char output[MAX_OUTPUT];
  int32_t outputSize;
  int32_t claimedSize;
  int32_t announcedSize;
} Instance;

static void* g_context;
static QLXModuleCallback g_callback;

QLX_MODULE_EXPORT QLXBool ValidateQLXModule(int32_t kind) {
  return kind == QLX_MODULE_KIND_EXTERNAL_ROUTINES;
}

QLX_MODULE_EXPORT QLXBool SetQLXModuleCallbackFunction(void* context, QLXModuleCallback callback) {
  g_context = context;
  g_callback = callback;
  return QLX_TRUE;
}

QLX_MODULE_EXPORT QLXBool OpenQLXModule(QLXModuleHandle* handle) {
  Instance* instance = (Instance*)calloc(1, sizeof(Instance));
  if (!instance) return QLX_FALSE;
  *handle = instance;
  return QLX_TRUE;
}

QLX_MODULE_EXPORT QLXBool CloseQLXModule(QLXModuleHandle handle) {
  free(handle);
  return QLX_TRUE;
}

QLX_MODULE_EXPORT QLXBool GetQLXModuleErrorMsg(QLXModuleHandle handle, QLXChar* buffer,
                                               int32_t* length) {
  const Instance* instance = (const Instance*)handle;
  int32_t needed = (int32_t)strlen(instance->error);
  if (buffer == NULL) {
    *length = needed;
    return QLX_TRUE;
  }
  if (*length < needed) return QLX_FALSE;
  memcpy(buffer, instance->error, (size_t)needed);
  *length = needed;
  return QLX_TRUE;
}

static QLXBool Failed(Instance* instance, const char* text) {
  strncpy(instance->error, text, sizeof(instance->error) - 1);
  return QLX_FALSE;
}

/* Little-endian reads and writes of the parameter stream. */
static int32_t ReadInt32(const unsigned char* p) {
  return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
                   (uint32_t)p[3] << 24);
}

static void WriteInt32(unsigned char* p, int32_t value) {
  uint32_t v = (uint32_t)value;
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
  p[2] = (unsigned char)(v >> 16);
  p[3] = (unsigned char)(v >> 24);
}

enum { MODE_IN = 1, MODE_OUT = 2, MODE_INOUT = 3, MODE_RETURNS = 4, MAX_PARAMS = 8 };

/* Reads count, then each parameter's header (mode, name, five descriptor
 * fields) and its INTEGER value (NULL byte, Int32). */
static int ParseParams(const unsigned char* data, int32_t size, int32_t* modes, int32_t* values,
                       int32_t* count) {
  int32_t pos = 0;
  if (size < 4) return 0;
  *count = ReadInt32(data);
  pos = 4;
  if (*count < 0 || *count > MAX_PARAMS) return 0;
  for (int32_t i = 0; i < *count; ++i) {
    if (size - pos < 8) return 0;
    modes[i] = ReadInt32(data + pos);
    int32_t nameLength = ReadInt32(data + pos + 4);
    pos += 8;
    if (nameLength < 0 || nameLength > size - pos) return 0;
    pos += nameLength;
    if (size - pos < 20 + 1) return 0;
    pos += 20;
    int isNull = data[pos++] != 0;
    values[i] = 0;
    if (!isNull) {
      if (size - pos < 4) return 0;
      values[i] = ReadInt32(data + pos);
      pos += 4;
    }
  }
  return 1;
}

static void SetOutputs(Instance* instance, const int32_t* modes, const int32_t* values,
                       int32_t count) {
  int32_t pos = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (modes[i] == MODE_IN) continue;
    instance->output[pos++] = 0; /* not NULL */
    WriteInt32(instance->output + pos, values[i]);
    pos += 4;
  }
  instance->outputSize = pos;
  instance->claimedSize = pos;
  instance->announcedSize = pos;
}

static QLXBool SendLogMessages(Instance* instance) {
  if (!g_callback) return Failed(instance, "no callback");
  if (!g_callback(g_context, QLX_CALLBACK_LOG_MESSAGE, (void*)"hello from the module", NULL))
    return Failed(instance, "the callback refused the log message");
  char* status = (char*)malloc(LONG_STATUS + 1);
  if (!status) return Failed(instance, "out of memory");
  memset(status, 'x', LONG_STATUS);
  status[LONG_STATUS] = 0;
  QLXBool ok = g_callback(g_context, QLX_CALLBACK_STATUS_MESSAGE, status, NULL);
  free(status);
  return ok ? QLX_TRUE : Failed(instance, "the callback refused the status message");
}

QLX_MODULE_EXPORT QLXBool CallQLXRoutine(QLXModuleHandle handle, const QLXChar* routineName,
                                         const void* data, int32_t size) {
  Instance* instance = (Instance*)handle;
  int32_t modes[MAX_PARAMS];
  int32_t values[MAX_PARAMS];
  int32_t count = 0;
  instance->outputSize = instance->claimedSize = instance->announcedSize = 0;
  if (!ParseParams((const unsigned char*)data, data ? size : 0, modes, values, &count))
    return Failed(instance, "bad parameter data");
  int32_t in = 0;
  for (int32_t i = 0; i < count; ++i)
    if (modes[i] == MODE_IN) in = values[i];

  if (strcmp(routineName, "Fail") == 0) return Failed(instance, "Fail failed on purpose");
  if (strcmp(routineName, "NoOutput") == 0) return QLX_TRUE;
  if (strcmp(routineName, "Log") == 0) return SendLogMessages(instance);
  if (strcmp(routineName, "Path") == 0) {
    int32_t needed = 0;
    if (!g_callback || !g_callback(g_context, QLX_CALLBACK_CONFIGURATION_PATH, NULL, &needed))
      return Failed(instance, "no configuration path");
    for (int32_t i = 0; i < count; ++i)
      if (modes[i] != MODE_IN) values[i] = needed;
    SetOutputs(instance, modes, values, count);
    return QLX_TRUE;
  }
  for (int32_t i = 0; i < count; ++i) {
    if (modes[i] == MODE_OUT) values[i] = in * 2;
    if (modes[i] == MODE_INOUT) values[i] = values[i] + in;
    if (modes[i] == MODE_RETURNS) values[i] = in + 100;
  }
  SetOutputs(instance, modes, values, count);
  if (strcmp(routineName, "OverLong") == 0) {
    instance->announcedSize = 5;
    instance->claimedSize = 4096;
  } else if (strcmp(routineName, "Negative") == 0) {
    instance->announcedSize = -1;
  } else if (strcmp(routineName, "Short") == 0) {
    instance->announcedSize = instance->claimedSize = 3;
  } else if (strcmp(routineName, "Echo") != 0) {
    return Failed(instance, "unknown routine");
  }
  return QLX_TRUE;
}

QLX_MODULE_EXPORT QLXBool GetQLXOutputParams(QLXModuleHandle handle, void* buffer, int32_t* size) {
  Instance* instance = (Instance*)handle;
  if (buffer == NULL) {
    *size = instance->announcedSize;
    return QLX_TRUE;
  }
  int32_t copy = *size < instance->outputSize ? *size : instance->outputSize;
  if (copy > 0) memcpy(buffer, instance->output, (size_t)copy);
  *size = instance->claimedSize;
  return QLX_TRUE;
}
