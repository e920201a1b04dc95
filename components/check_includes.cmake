cmake_minimum_required(VERSION 3.25)
# Refuses every quoted include of the components (and of include/quillbase.h)
# outside the allowed list. Run with -DQLX_ROOT=<source root> -DQLX_STAMP=<file>.
#
# Allowed: the public header and the components' own headers; the engine's
# abstract session, database, statement and cursor interfaces and the engine
# manager the components own; the entry that makes a local session with
# execution wired in; and the foundation types those interfaces speak
# (exceptions, values and parameters, type codes, name rules, string lists,
# the SQL text pass that finds parameter markers,
# the environment's computer name and process id, log categories), and the
# platform's rule that reaches a held folder through its descriptor.
set(allowed
  quillbase.h
  engine/session/qlxsessionmgr.h
  engine/session/qlxdbmgr.h
  engine/session/qlxstmtmgr.h
  engine/session/qlxenginemgr.h
  engine/exec/stmt/qlxlocalentry.h
  engine/foundation/qlxerror.h
  engine/foundation/qlxparam.h
  engine/foundation/qlxvalue.h
  engine/foundation/qlxvalues.h
  engine/foundation/qlxcontained.h
  engine/foundation/qlxstream.h
  engine/foundation/qlxvariant.h
  engine/foundation/qlxtype.h
  engine/foundation/qlxstring.h
  engine/foundation/qlxstrutil.h
  engine/foundation/qlxquote.h
  engine/foundation/qlxenv.h
  engine/foundation/qlxlogmgr.h
  platform/qlxfolderreach.h)
file(GLOB cursor_headers RELATIVE ${QLX_ROOT} ${QLX_ROOT}/engine/cursor/*.h)
list(APPEND allowed ${cursor_headers})
file(GLOB own_headers RELATIVE ${QLX_ROOT}/components ${QLX_ROOT}/components/*.h)

set(allowed_names ${own_headers})
foreach(path IN LISTS allowed)
  get_filename_component(name ${path} NAME)
  list(APPEND allowed_names ${name})
endforeach()

file(GLOB sources ${QLX_ROOT}/components/*.h ${QLX_ROOT}/components/*.cpp)
list(APPEND sources ${QLX_ROOT}/include/quillbase.h)
set(refused)
foreach(source IN LISTS sources)
  file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" header "${line}")
    get_filename_component(name ${header} NAME)
    if(NOT name IN_LIST allowed_names OR NOT header STREQUAL name)
      file(RELATIVE_PATH where ${QLX_ROOT} ${source})
      list(APPEND refused "${where}: ${header}")
    endif()
  endforeach()
endforeach()
if(refused)
  list(JOIN refused "\n  " text)
  message(FATAL_ERROR "The components include headers outside their allowed list:\n  ${text}")
endif()
file(TOUCH ${QLX_STAMP})
