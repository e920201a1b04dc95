/*
 * quillbase_module.h - the interface between the Quillbase engine and the
 * module libraries that extend it (external routines, text filters, word
 * generators and migrators).
 *
 * A module is a shared library registered with CREATE MODULE. The engine
 * loads it with dlopen(path, RTLD_NOW | RTLD_LOCAL), finds the entry points
 * below by their exported names with dlsym, and unloads it with dlclose.
 * Only administrators create modules (the session layer enforces it), and
 * the engine loads modules only from its ModulesPath folder: a library there
 * runs with all the rights of the engine's process.
 *
 * Rules of the interface:
 *  - Plain C calling convention of the platform; every entry point and the
 *    callback answer a one-byte Boolean (0 false, any other value true).
 *  - A module is built for one character set and exports each name once.
 *    Built with QLX_MODULE_UNICODE defined, its texts are UTF-16 (char16_t);
 *    otherwise 8-bit ANSI (char, code page 1252). ValidateQLXModuleCharacterSet
 *    tells the engine which (a module without it is taken for both).
 *  - Text arguments are zero-terminated. Lengths count characters of the
 *    module's character set (bytes for data buffers) and never include the
 *    terminating zero.
 *  - Results are delivered in two calls. First the engine passes a nil
 *    buffer: the module stores the needed length in *length and answers true.
 *    Then the engine passes a buffer with *length set to its capacity (the
 *    buffer always has room for one more terminating zero): the module fills
 *    at most that many characters and stores the number it delivered in
 *    *length. The engine refuses a negative length or one above the capacity
 *    it gave, and never reads beyond it.
 *  - A handle is a pointer-sized value the module chooses in OpenQLXModule
 *    and receives back on every later call of that instance.
 *  - A false answer from a working entry point means the call failed; the
 *    engine then asks GetQLXModuleErrorMsg for the text it reports.
 *  - No C++ exception may leave a module's entry point; none leaves the
 *    engine's callback either.
 */
#ifndef QUILLBASE_MODULE_H
#define QUILLBASE_MODULE_H

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned char QLXBool;
typedef void* QLXModuleHandle;

#define QLX_FALSE ((QLXBool)0)
#define QLX_TRUE ((QLXBool)1)

/* Kinds a module implements (ValidateQLXModule). */
#define QLX_MODULE_KIND_EXTERNAL_ROUTINES 100
#define QLX_MODULE_KIND_TEXT_FILTER 200
#define QLX_MODULE_KIND_WORD_GENERATOR 300
#define QLX_MODULE_KIND_MIGRATOR 400

/* Character sets (ValidateQLXModuleCharacterSet). */
#define QLX_MODULE_CHARSET_ANSI 0
#define QLX_MODULE_CHARSET_UNICODE 1

/* The word buffer CallQLXWordGenerator receives holds this many characters. */
#define QLX_MODULE_WORD_BUFFER_SIZE 1024

/* Requests of the engine's callback.
 *  1, 2: the configuration path and the temporary-tables path. buffer nil:
 *        *length receives the needed size in bytes. Else *length is the
 *        buffer's size in bytes; the path is written without a terminating
 *        zero when it fits, and nothing is written otherwise.
 *  3:    progress; the percentage done is the buffer pointer's value itself;
 *        *length receives 1 when the operation may go on, 0 when it is to stop.
 *  4, 5: a status or log message: buffer is a zero-terminated text in the
 *        module's character set (the engine reads at most
 *        QLX_MODULE_CALLBACK_MAX_TEXT characters of it); length is not used.
 *  Other requests are ignored. */
#define QLX_CALLBACK_CONFIGURATION_PATH 1
#define QLX_CALLBACK_TEMPORARY_PATH 2
#define QLX_CALLBACK_PROGRESS 3
#define QLX_CALLBACK_STATUS_MESSAGE 4
#define QLX_CALLBACK_LOG_MESSAGE 5
#define QLX_MODULE_CALLBACK_MAX_TEXT 65536

/* The engine's callback: context is the value the engine gave to
 * SetQLXModuleCallbackFunction, passed back unchanged. */
typedef QLXBool (*QLXModuleCallback)(void* context, int32_t request, void* buffer,
                                     int32_t* length);

#if defined(__GNUC__) || defined(__clang__)
#define QLX_MODULE_EXPORT __attribute__((visibility("default")))
#else
#define QLX_MODULE_EXPORT
#endif

/* The entry-point signatures in both character sets, as the engine binds
 * them. QLX_MODULE_ENTRY_POINTS(suffix, text type) declares one set of
 * function-pointer types named QLXFn_<EntryPoint><suffix>. */
#define QLX_MODULE_ENTRY_POINTS(S, T)                                                           \
  typedef QLXBool (*QLXFn_GetQLXModuleErrorMsg##S)(QLXModuleHandle, T*, int32_t*);              \
  typedef QLXBool (*QLXFn_CallQLXRoutine##S)(QLXModuleHandle, const T*, const void*, int32_t);  \
  typedef QLXBool (*QLXFn_CallQLXTextFilter##S)(QLXModuleHandle, const T*, const T*, int32_t);  \
  typedef QLXBool (*QLXFn_GetQLXOutputText##S)(QLXModuleHandle, T*, int32_t*);                  \
  typedef QLXBool (*QLXFn_CallQLXWordGenerator##S)(QLXModuleHandle, int32_t, const T*, int32_t, \
                                                   T*, int32_t, int32_t*, int32_t*, QLXBool);   \
  typedef QLXBool (*QLXFn_GetQLXNames##S)(QLXModuleHandle, T*, int32_t*);                       \
  typedef QLXBool (*QLXFn_GetQLXNamesOf##S)(QLXModuleHandle, const T*, T*, int32_t*);           \
  typedef QLXBool (*QLXFn_GetQLXStatementOf##S)(QLXModuleHandle, const T*, T*, int32_t*);       \
  typedef QLXBool (*QLXFn_GetQLXStatementOf2##S)(QLXModuleHandle, const T*, const T*, T*,       \
                                                 int32_t*);                                     \
  typedef QLXBool (*QLXFn_GetQLXCreateObjectStatement##S)(QLXModuleHandle, const T*, const T*,  \
                                                          QLXBool, T*, int32_t*);               \
  typedef QLXBool (*QLXFn_GetQLXRowsToInsert##S)(QLXModuleHandle, const T*, int32_t*);

QLX_MODULE_ENTRY_POINTS(A, char)
QLX_MODULE_ENTRY_POINTS(W, char16_t)

/* Entry points with no text. */
typedef QLXBool (*QLXFn_ValidateQLXModule)(int32_t kind);
typedef QLXBool (*QLXFn_ValidateQLXModuleCharacterSet)(int32_t characterSet);
typedef QLXBool (*QLXFn_SetQLXModuleCallbackFunction)(void* context, QLXModuleCallback callback);
typedef QLXBool (*QLXFn_OpenQLXModule)(QLXModuleHandle* handle);
typedef QLXBool (*QLXFn_CloseQLXModule)(QLXModuleHandle handle);
typedef QLXBool (*QLXFn_GetQLXOutputParams)(QLXModuleHandle handle, void* buffer, int32_t* size);
typedef QLXBool (*QLXFn_GetQLXParams)(QLXModuleHandle handle, void* buffer, int32_t* size);
typedef QLXBool (*QLXFn_SetQLXParams)(QLXModuleHandle handle, const void* data, int32_t size);

/* ------------------------------------------------------------------------
 * What a module exports. QLXChar is the text type of the module's build. */
#ifdef QLX_MODULE_UNICODE
typedef char16_t QLXChar;
#else
typedef char QLXChar;
#endif

/* Every kind. */
QLX_MODULE_EXPORT QLXBool ValidateQLXModule(int32_t kind);
/* Optional: without it the module is taken for both character sets. */
QLX_MODULE_EXPORT QLXBool ValidateQLXModuleCharacterSet(int32_t characterSet);
/* Optional: without it the module gets no callback. */
QLX_MODULE_EXPORT QLXBool SetQLXModuleCallbackFunction(void* context, QLXModuleCallback callback);
QLX_MODULE_EXPORT QLXBool OpenQLXModule(QLXModuleHandle* handle);
QLX_MODULE_EXPORT QLXBool GetQLXModuleErrorMsg(QLXModuleHandle handle, QLXChar* buffer,
                                               int32_t* length);
QLX_MODULE_EXPORT QLXBool CloseQLXModule(QLXModuleHandle handle);

/* External routines (kind 100). data holds the parameters in the engine's
 * parameter-list stream form (nil when size is 0); GetQLXOutputParams
 * delivers the values of the OUT, INOUT and RETURNS parameters, in list
 * order, without headers (*size in bytes; a size of 0 leaves them as they were). */
QLX_MODULE_EXPORT QLXBool CallQLXRoutine(QLXModuleHandle handle, const QLXChar* routineName,
                                         const void* data, int32_t size);
QLX_MODULE_EXPORT QLXBool GetQLXOutputParams(QLXModuleHandle handle, void* buffer, int32_t* size);

/* Text filters (kind 200). */
QLX_MODULE_EXPORT QLXBool CallQLXTextFilter(QLXModuleHandle handle, const QLXChar* filterType,
                                            const QLXChar* text, int32_t length);
QLX_MODULE_EXPORT QLXBool GetQLXOutputText(QLXModuleHandle handle, QLXChar* buffer,
                                           int32_t* length);

/* Word generators (kind 300). position starts at 1 for a new text and is
 * advanced by the module; an empty word ends the text. */
QLX_MODULE_EXPORT QLXBool CallQLXWordGenerator(QLXModuleHandle handle, int32_t collation,
                                               const QLXChar* text, int32_t textLength,
                                               QLXChar* word, int32_t wordSize,
                                               int32_t* wordLength, int32_t* position,
                                               QLXBool wildcardsAllowed);

/* Migrators (kind 400). Names results are comma-separated items, each
 * optionally in double quotes (two quotes inside stand for one);
 * GetQLXObjectNames items are name=type. An empty insert statement ends the
 * rows of a table. */
QLX_MODULE_EXPORT QLXBool GetQLXParams(QLXModuleHandle handle, void* buffer, int32_t* size);
QLX_MODULE_EXPORT QLXBool SetQLXParams(QLXModuleHandle handle, const void* data, int32_t size);
QLX_MODULE_EXPORT QLXBool GetQLXObjectNames(QLXModuleHandle handle, QLXChar* buffer,
                                            int32_t* length);
QLX_MODULE_EXPORT QLXBool GetQLXCreateObjectStatement(QLXModuleHandle handle,
                                                      const QLXChar* objectName,
                                                      const QLXChar* objectType,
                                                      QLXBool afterData, QLXChar* buffer,
                                                      int32_t* length);
QLX_MODULE_EXPORT QLXBool GetQLXTableNames(QLXModuleHandle handle, QLXChar* buffer,
                                           int32_t* length);
QLX_MODULE_EXPORT QLXBool GetQLXCreateTableStatement(QLXModuleHandle handle,
                                                     const QLXChar* tableName, QLXChar* buffer,
                                                     int32_t* length);
QLX_MODULE_EXPORT QLXBool GetQLXIndexNames(QLXModuleHandle handle, const QLXChar* tableName,
                                           QLXChar* buffer, int32_t* length);
QLX_MODULE_EXPORT QLXBool GetQLXCreateIndexStatement(QLXModuleHandle handle,
                                                     const QLXChar* tableName,
                                                     const QLXChar* indexName, QLXChar* buffer,
                                                     int32_t* length);
QLX_MODULE_EXPORT QLXBool GetQLXTriggerNames(QLXModuleHandle handle, const QLXChar* tableName,
                                             QLXChar* buffer, int32_t* length);
QLX_MODULE_EXPORT QLXBool GetQLXCreateTriggerStatement(QLXModuleHandle handle,
                                                       const QLXChar* tableName,
                                                       const QLXChar* triggerName,
                                                       QLXChar* buffer, int32_t* length);
QLX_MODULE_EXPORT QLXBool GetQLXViewNames(QLXModuleHandle handle, QLXChar* buffer,
                                          int32_t* length);
QLX_MODULE_EXPORT QLXBool GetQLXCreateViewStatement(QLXModuleHandle handle,
                                                    const QLXChar* viewName, QLXChar* buffer,
                                                    int32_t* length);
QLX_MODULE_EXPORT QLXBool GetQLXFunctionNames(QLXModuleHandle handle, QLXChar* buffer,
                                              int32_t* length);
QLX_MODULE_EXPORT QLXBool GetQLXCreateFunctionStatement(QLXModuleHandle handle,
                                                        const QLXChar* functionName,
                                                        QLXChar* buffer, int32_t* length);
QLX_MODULE_EXPORT QLXBool GetQLXProcedureNames(QLXModuleHandle handle, QLXChar* buffer,
                                               int32_t* length);
QLX_MODULE_EXPORT QLXBool GetQLXCreateProcedureStatement(QLXModuleHandle handle,
                                                         const QLXChar* procedureName,
                                                         QLXChar* buffer, int32_t* length);
QLX_MODULE_EXPORT QLXBool GetQLXRowsToInsert(QLXModuleHandle handle, const QLXChar* tableName,
                                             int32_t* count);
QLX_MODULE_EXPORT QLXBool GetQLXInsertStatement(QLXModuleHandle handle, const QLXChar* tableName,
                                                QLXChar* buffer, int32_t* length);

#ifdef __cplusplus
}
#endif

#endif /* QUILLBASE_MODULE_H */
