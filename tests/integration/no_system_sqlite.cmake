# Fails when a link line of the build names the system's SQLite library: every target must link
# the bundled one (vornix::sqlite3). Run as `cmake -DBUILD_FILE=.../build.ninja -P this-file`.
file(READ "${BUILD_FILE}" _build)
string(REGEX MATCHALL "[^ \n]*(-lsqlite3|libsqlite3\\.(so|a))[^ \n]*" _found "${_build}")
if(_found)
  list(REMOVE_DUPLICATES _found)
  message(FATAL_ERROR "${BUILD_FILE} links the system's SQLite: ${_found}")
endif()
message(STATUS "no link line names the system's SQLite")
