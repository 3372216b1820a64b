# Checks of the bundled SQLite, run as
#   cmake -DBUILD_FILE=.../build.ninja -DARCHIVE=.../libvornix_sqlite3.a -DREADELF=readelf -P this-file
# - no link line of the build names the system's SQLite library: every target links the bundled
#   one (vornix::sqlite3);
# - no include folder on any compile line holds a sqlite3.h, so that the folders our targets hand
#   on leave an app's #include <sqlite3.h> to the app's SQLite;
# - the archive exports no SQLite symbol with default visibility, so a shared library that
#   bundles it does not export SQLite to the app that loads it, and defines none under SQLite's
#   own names (the API is vornix_sqlite3_*), so a program that also links the app's SQLite gets
#   two libraries that do not mix.
file(READ "${BUILD_FILE}" _build)
string(REGEX MATCHALL "[^ \n]*(-lsqlite3|libsqlite3\\.(so|a))[^ \n]*" _found "${_build}")
if(_found)
  list(REMOVE_DUPLICATES _found)
  message(FATAL_ERROR "${BUILD_FILE} links the system's SQLite: ${_found}")
endif()

string(REGEX MATCHALL "(-I|-isystem )[^ \n]+" _include_flags "${_build}")
list(REMOVE_DUPLICATES _include_flags)
foreach(_flag IN LISTS _include_flags)
  string(REGEX REPLACE "^(-I|-isystem )" "" _folder "${_flag}")
  if(EXISTS "${_folder}/sqlite3.h")
    message(FATAL_ERROR "${_folder} is on an include path and holds a sqlite3.h: an app's "
                        "#include <sqlite3.h> would find ours")
  endif()
endforeach()

execute_process(COMMAND "${READELF}" -sW "${ARCHIVE}" OUTPUT_VARIABLE _symbols
                RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "${READELF} could not read ${ARCHIVE}")
endif()
string(REGEX MATCHALL "GLOBAL DEFAULT +[0-9]+ (vornix_)?sqlite3_[a-z0-9_]+" _exported "${_symbols}")
if(_exported)
  message(FATAL_ERROR "${ARCHIVE} exports SQLite symbols: ${_exported}")
endif()
# Its API is renamed, so it cannot take the place of an app's own SQLite in a program either.
string(REGEX MATCHALL "GLOBAL [A-Z]+ +[0-9]+ sqlite3_[a-z0-9_]+" _unrenamed "${_symbols}")
if(_unrenamed)
  message(FATAL_ERROR "${ARCHIVE} defines SQLite's own names: ${_unrenamed}")
endif()
string(REGEX MATCHALL "GLOBAL HIDDEN +[0-9]+ vornix_sqlite3_[a-z0-9_]+" _hidden "${_symbols}")
if(NOT _hidden)
  message(FATAL_ERROR "${ARCHIVE} holds no SQLite symbols at all")
endif()
message(STATUS "one SQLite, the bundled one, its symbols hidden")
