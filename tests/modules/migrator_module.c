/*
 * A migrator module for the tests: it serves a tiny in-memory "foreign
 * database" (two tables with rows, an index, a trigger, a view, a function
 * and a procedure) and records every call it receives.
 *
 * Built twice: with MIGRATOR_OBJECT_NAMES it exports GetQLXObjectNames and
 * GetQLXCreateObjectStatement (the object-list protocol), without them the
 * engine drives it through the table, view, function and procedure lists.
 *
 * Parameters (GetQLXParams): "Database" picks the data set, "Password" is a
 * secret the engine must not show, "TraceFile" is the file the call trace is
 * written to, one call per line. Calls made before the trace file is known
 * are kept and written once it is. Result entry points record only their
 * sizing call (nil buffer), so each logical call is one line.
 *
 * Data sets: "shop" (the normal one), "badkind" (the CREATE TABLE step of
 * Orders answers a DROP TABLE), "badinsert" (a row of Customers is a DELETE),
 * "twostatements" (a row of Customers carries a second statement),
 * "failinsert" (the second row of Customers fails), "overlong" (the CREATE
 * TABLE text of Customers claims more characters than the buffer holds),
 * "negative" (the index names of Customers claim a negative length),
 * "noparams" (GetQLXParams answers a size of 0), "norows" (every table
 * announces no rows), "many" (Customers has MANY_ROWS rows), "manyfail"
 * (as many, and row MANY_FAIL_ROW of Customers fails).
 *
 * ANSI build only; single-threaded like the engine's session.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quillbase_module.h"

#define MAX_TEXT 256
#define MANY_ROWS 3000
#define MANY_FAIL_ROW 2500
#define MAX_TRACE 8192

typedef struct Instance {
  char database[MAX_TEXT];
  char password[MAX_TEXT];
  char traceFile[MAX_TEXT];
  char trace[MAX_TRACE]; /* lines not yet written to traceFile */
  int customersRow;
  int ordersRow;
  char error[MAX_TEXT];
} Instance;

static int Is(const Instance* instance, const char* database) {
  return strcmp(instance->database, database) == 0;
}

static void FlushTrace(Instance* instance) {
  if (instance->traceFile[0] == 0 || instance->trace[0] == 0) return;
  FILE* file = fopen(instance->traceFile, "a");
  if (file == NULL) return;
  fputs(instance->trace, file);
  fclose(file);
  instance->trace[0] = 0;
}

static void Trace(Instance* instance, const char* call, const char* arg1, const char* arg2) {
  char line[3 * MAX_TEXT];
  if (arg2 != NULL)
    snprintf(line, sizeof line, "%s(%s,%s)\n", call, arg1, arg2);
  else if (arg1 != NULL)
    snprintf(line, sizeof line, "%s(%s)\n", call, arg1);
  else
    snprintf(line, sizeof line, "%s\n", call);
  size_t used = strlen(instance->trace);
  if (used + strlen(line) < sizeof instance->trace) strcat(instance->trace, line);
  FlushTrace(instance);
}

static QLXBool Fail(Instance* instance, const char* message) {
  snprintf(instance->error, sizeof instance->error, "%s", message);
  return QLX_FALSE;
}

/* The two-call text protocol: the size first, then at most *length characters. */
static QLXBool Deliver(const char* text, char* buffer, int32_t* length) {
  int32_t size = (int32_t)strlen(text);
  if (buffer == NULL) {
    *length = size;
    return QLX_TRUE;
  }
  if (size > *length) size = *length;
  memcpy(buffer, text, (size_t)size);
  *length = size;
  return QLX_TRUE;
}

QLXBool ValidateQLXModule(int32_t kind) { return kind == QLX_MODULE_KIND_MIGRATOR; }

QLXBool ValidateQLXModuleCharacterSet(int32_t characterSet) {
  return characterSet == QLX_MODULE_CHARSET_ANSI;
}

QLXBool OpenQLXModule(QLXModuleHandle* handle) {
  Instance* instance = (Instance*)calloc(1, sizeof(Instance));
  if (instance == NULL) return QLX_FALSE;
  strcpy(instance->database, "shop");
  Trace(instance, "Open", NULL, NULL);
  *handle = instance;
  return QLX_TRUE;
}

QLXBool CloseQLXModule(QLXModuleHandle handle) {
  Instance* instance = (Instance*)handle;
  Trace(instance, "Close", NULL, NULL);
  free(instance);
  return QLX_TRUE;
}

QLXBool GetQLXModuleErrorMsg(QLXModuleHandle handle, char* buffer, int32_t* length) {
  return Deliver(((Instance*)handle)->error, buffer, length);
}

/* ----- Parameters in the engine's value-list stream form ------------------ */

typedef struct Writer {
  unsigned char* data; /* nil: only count */
  int32_t size;
} Writer;

static void PutInt32(Writer* w, int32_t value) {
  if (w->data != NULL) {
    uint32_t v = (uint32_t)value;
    for (int i = 0; i < 4; ++i) w->data[w->size + i] = (unsigned char)(v >> (8 * i));
  }
  w->size += 4;
}

static void PutText(Writer* w, const char* text) {
  int32_t count = (int32_t)strlen(text);
  PutInt32(w, count);
  if (w->data != NULL) memcpy(w->data + w->size, text, (size_t)count);
  w->size += count;
}

/* An IN VARCHAR(length) parameter with its header and value. */
static void PutParam(Writer* w, const char* name, int32_t length, const char* value) {
  PutInt32(w, 1);      /* mode IN */
  PutText(w, name);
  PutInt32(w, 1);      /* Char */
  PutInt32(w, 0);      /* variable length */
  PutInt32(w, length); /* length limit */
  PutInt32(w, 0);      /* scale */
  PutInt32(w, 0);      /* collation */
  if (w->data != NULL) w->data[w->size] = 0; /* not NULL */
  w->size += 1;
  PutText(w, value);
}

static void PutParams(Instance* instance, Writer* w) {
  PutInt32(w, 3);
  PutParam(w, "Database", 60, instance->database);
  PutParam(w, "Password", 30, instance->password);
  PutParam(w, "TraceFile", 255, instance->traceFile);
}

QLXBool GetQLXParams(QLXModuleHandle handle, void* buffer, int32_t* size) {
  Instance* instance = (Instance*)handle;
  Writer w = {(unsigned char*)buffer, 0};
  if (buffer == NULL) Trace(instance, "GetQLXParams", NULL, NULL);
  if (Is(instance, "noparams")) {
    *size = 0;
    return QLX_TRUE;
  }
  if (buffer != NULL) {
    Writer measure = {NULL, 0};
    PutParams(instance, &measure);
    if (measure.size > *size) return Fail(instance, "The parameter buffer is too small");
  }
  PutParams(instance, &w);
  *size = w.size;
  return QLX_TRUE;
}

typedef struct Reader {
  const unsigned char* data;
  int32_t size;
  int32_t at;
  int ok;
} Reader;

static int32_t GetInt32(Reader* r) {
  if (!r->ok || r->size - r->at < 4) {
    r->ok = 0;
    return 0;
  }
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= (uint32_t)r->data[r->at + i] << (8 * i);
  r->at += 4;
  return (int32_t)v;
}

static void GetText(Reader* r, char* text) {
  int32_t count = GetInt32(r);
  if (!r->ok || count < 0 || count >= MAX_TEXT || r->size - r->at < count) {
    r->ok = 0;
    text[0] = 0;
    return;
  }
  memcpy(text, r->data + r->at, (size_t)count);
  text[count] = 0;
  r->at += count;
}

QLXBool SetQLXParams(QLXModuleHandle handle, const void* data, int32_t size) {
  Instance* instance = (Instance*)handle;
  Reader r = {(const unsigned char*)data, data != NULL ? size : 0, 0, 1};
  int32_t count = GetInt32(&r);
  for (int32_t i = 0; r.ok && i < count; ++i) {
    char name[MAX_TEXT];
    char value[MAX_TEXT];
    int32_t dataType;
    GetInt32(&r); /* mode */
    GetText(&r, name);
    dataType = GetInt32(&r);
    for (int k = 0; k < 4; ++k) GetInt32(&r); /* subtype, length, scale, collation */
    if (!r.ok || r.at >= r.size || dataType != 1) return Fail(instance, "Bad parameter stream");
    if (r.data[r.at++] != 0) continue; /* NULL */
    GetText(&r, value);
    if (strcmp(name, "Database") == 0) strcpy(instance->database, value);
    if (strcmp(name, "Password") == 0) strcpy(instance->password, value);
    if (strcmp(name, "TraceFile") == 0) strcpy(instance->traceFile, value);
  }
  if (!r.ok) return Fail(instance, "Bad parameter stream");
  {
    char countText[16];
    snprintf(countText, sizeof countText, "%d", (int)count);
    Trace(instance, "SetQLXParams", countText, NULL);
  }
  return QLX_TRUE;
}

/* ----- The foreign database --------------------------------------------- */

static const char* kCustomersRows[] = {
    "INSERT INTO \"Customers\" VALUES (1, 'Ann')",
    "INSERT INTO \"Customers\" VALUES (2, 'Bob')",
};
/* Orders announces five rows but delivers two. */
static const char* kOrdersRows[] = {
    "INSERT INTO \"Orders\" VALUES (10, 1, 250)",
    "INSERT INTO \"Orders\" VALUES (11, 2, 75)",
};

static const char* CreateTableText(Instance* instance, const char* table) {
  if (strcmp(table, "Customers") == 0)
    return "CREATE TABLE \"Customers\" (\"ID\" INTEGER NOT NULL, \"Name\" VARCHAR(30), "
           "PRIMARY KEY (\"ID\"))";
  if (strcmp(table, "Orders") == 0)
    return Is(instance, "badkind")
               ? "DROP TABLE \"Customers\""
               : "CREATE TABLE \"Orders\" (\"ID\" INTEGER NOT NULL, \"Customer\" INTEGER, "
                 "\"Amount\" INTEGER, PRIMARY KEY (\"ID\"))";
  return "";
}

static const char* kViewText =
    "CREATE VIEW \"BigOrders\" AS SELECT * FROM \"Orders\" WHERE \"Amount\" > 100";

QLXBool GetQLXTableNames(QLXModuleHandle handle, char* buffer, int32_t* length) {
  if (buffer == NULL) Trace((Instance*)handle, "GetQLXTableNames", NULL, NULL);
  return Deliver("Customers,\"Orders\"", buffer, length);
}

QLXBool GetQLXCreateTableStatement(QLXModuleHandle handle, const char* table, char* buffer,
                                   int32_t* length) {
  Instance* instance = (Instance*)handle;
  if (buffer == NULL) Trace(instance, "GetQLXCreateTableStatement", table, NULL);
  QLXBool ok = Deliver(CreateTableText(instance, table), buffer, length);
  if (buffer != NULL && Is(instance, "overlong") && strcmp(table, "Customers") == 0)
    *length += 100;
  return ok;
}

QLXBool GetQLXIndexNames(QLXModuleHandle handle, const char* table, char* buffer,
                         int32_t* length) {
  Instance* instance = (Instance*)handle;
  if (buffer == NULL) Trace(instance, "GetQLXIndexNames", table, NULL);
  if (strcmp(table, "Customers") != 0) return Deliver("", buffer, length);
  if (Is(instance, "negative")) {
    *length = -5;
    return QLX_TRUE;
  }
  return Deliver("ByName", buffer, length);
}

QLXBool GetQLXCreateIndexStatement(QLXModuleHandle handle, const char* table, const char* index,
                                   char* buffer, int32_t* length) {
  if (buffer == NULL) Trace((Instance*)handle, "GetQLXCreateIndexStatement", table, index);
  return Deliver("CREATE INDEX \"ByName\" ON \"Customers\" (\"Name\")", buffer, length);
}

QLXBool GetQLXTriggerNames(QLXModuleHandle handle, const char* table, char* buffer,
                           int32_t* length) {
  if (buffer == NULL) Trace((Instance*)handle, "GetQLXTriggerNames", table, NULL);
  return Deliver(strcmp(table, "Orders") == 0 ? "OrdersCheck" : "", buffer, length);
}

QLXBool GetQLXCreateTriggerStatement(QLXModuleHandle handle, const char* table,
                                     const char* trigger, char* buffer, int32_t* length) {
  if (buffer == NULL) Trace((Instance*)handle, "GetQLXCreateTriggerStatement", table, trigger);
  return Deliver("CREATE TRIGGER \"OrdersCheck\" BEFORE INSERT ON \"Orders\" BEGIN END", buffer,
                 length);
}

QLXBool GetQLXViewNames(QLXModuleHandle handle, char* buffer, int32_t* length) {
  if (buffer == NULL) Trace((Instance*)handle, "GetQLXViewNames", NULL, NULL);
  return Deliver("BigOrders", buffer, length);
}

QLXBool GetQLXCreateViewStatement(QLXModuleHandle handle, const char* view, char* buffer,
                                  int32_t* length) {
  if (buffer == NULL) Trace((Instance*)handle, "GetQLXCreateViewStatement", view, NULL);
  return Deliver(kViewText, buffer, length);
}

QLXBool GetQLXFunctionNames(QLXModuleHandle handle, char* buffer, int32_t* length) {
  if (buffer == NULL) Trace((Instance*)handle, "GetQLXFunctionNames", NULL, NULL);
  return Deliver("Twice", buffer, length);
}

QLXBool GetQLXCreateFunctionStatement(QLXModuleHandle handle, const char* function, char* buffer,
                                      int32_t* length) {
  if (buffer == NULL) Trace((Instance*)handle, "GetQLXCreateFunctionStatement", function, NULL);
  return Deliver("CREATE FUNCTION \"Twice\" (IN a INTEGER) RETURNS INTEGER BEGIN RETURN a * 2; END",
                 buffer, length);
}

QLXBool GetQLXProcedureNames(QLXModuleHandle handle, char* buffer, int32_t* length) {
  if (buffer == NULL) Trace((Instance*)handle, "GetQLXProcedureNames", NULL, NULL);
  return Deliver("Purge", buffer, length);
}

QLXBool GetQLXCreateProcedureStatement(QLXModuleHandle handle, const char* procedure,
                                       char* buffer, int32_t* length) {
  if (buffer == NULL) Trace((Instance*)handle, "GetQLXCreateProcedureStatement", procedure, NULL);
  return Deliver("CREATE PROCEDURE \"Purge\" () BEGIN EXECUTE IMMEDIATE 'DELETE FROM \"Orders\"'; END",
                 buffer, length);
}

QLXBool GetQLXRowsToInsert(QLXModuleHandle handle, const char* table, int32_t* count) {
  Trace((Instance*)handle, "GetQLXRowsToInsert", table, NULL);
  Instance* instance = (Instance*)handle;
  const int many = Is(instance, "many") || Is(instance, "manyfail");
  if (Is(instance, "norows"))
    *count = 0;
  else if (strcmp(table, "Customers") == 0)
    *count = many ? MANY_ROWS : 2;
  else
    *count = 5;
  return QLX_TRUE;
}

QLXBool GetQLXInsertStatement(QLXModuleHandle handle, const char* table, char* buffer,
                              int32_t* length) {
  Instance* instance = (Instance*)handle;
  const int customers = strcmp(table, "Customers") == 0;
  int* row = customers ? &instance->customersRow : &instance->ordersRow;
  const char* text = "";
  char manyText[MAX_TEXT];
  const int many = Is(instance, "many") || Is(instance, "manyfail");
  if (buffer == NULL) {
    /* The many rows are not traced: the trace holds a few thousand bytes. */
    if (!many) Trace(instance, "GetQLXInsertStatement", table, NULL);
    if (customers && *row == 1 && Is(instance, "failinsert"))
      return Fail(instance, "Row 2 of Customers cannot be read");
    if (customers && *row == MANY_FAIL_ROW - 1 && Is(instance, "manyfail"))
      return Fail(instance, "A row of Customers cannot be read");
  }
  if (customers && many && *row < MANY_ROWS) {
    snprintf(manyText, sizeof manyText, "INSERT INTO \"Customers\" VALUES (%d, 'Name %d')",
             *row + 1, *row + 1);
    text = manyText;
  } else if (customers && *row < 2) {
    text = kCustomersRows[*row];
    if (*row == 1 && Is(instance, "badinsert")) text = "DELETE FROM \"Customers\"";
    if (*row == 1 && Is(instance, "twostatements"))
      text = "INSERT INTO \"Customers\" VALUES (3, 'Cy'); DROP TABLE \"Customers\"";
  } else if (!customers && *row < 2) {
    text = kOrdersRows[*row];
  }
  QLXBool ok = Deliver(text, buffer, length);
  if (buffer != NULL) ++*row; /* the row is consumed by the delivering call */
  return ok;
}

#ifdef MIGRATOR_OBJECT_NAMES
QLXBool GetQLXObjectNames(QLXModuleHandle handle, char* buffer, int32_t* length) {
  if (buffer == NULL) Trace((Instance*)handle, "GetQLXObjectNames", NULL, NULL);
  return Deliver("Customers=TABLE,\"Orders=TABLE\",BigOrders=VIEW", buffer, length);
}

/* Tables before the data; the view after it (empty before). */
QLXBool GetQLXCreateObjectStatement(QLXModuleHandle handle, const char* name, const char* type,
                                    QLXBool afterData, char* buffer, int32_t* length) {
  Instance* instance = (Instance*)handle;
  if (buffer == NULL)
    Trace(instance, afterData ? "GetQLXCreateObjectStatement+" : "GetQLXCreateObjectStatement",
          name, type);
  if (strcmp(type, "TABLE") == 0)
    return Deliver(afterData ? "" : CreateTableText(instance, name), buffer, length);
  return Deliver(afterData ? kViewText : "", buffer, length);
}
#endif
