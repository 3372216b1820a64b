# Configures, builds and runs the consumer project in one of its modes; any failing step fails.
#
#   cmake -DMODE=package|subdirectory|fetch|shared|system_sqlite|old_sqlite -DSOURCE_DIR=...
#         -DBUILD_DIR=... -DWORK_DIR=... -DGENERATOR=... -DC_COMPILER=... -DCXX_COMPILER=...
#         [-DENGINE_CORE=...] [-DSQLITE_SOURCE_DIR=...] -P run.cmake
#
# package installs the library from BUILD_DIR (the build under test) into a prefix below
# WORK_DIR and also compiles the records-only program with the pkg-config file. fetch clones
# SOURCE_DIR's committed HEAD, as a user's FetchContent would clone a release.
#
# shared and system_sqlite build the library of their own (tests and CLI off) and then go the
# package way with it: shared with BUILD_SHARED_LIBS=ON, checking that no shared library of ours
# has a sqlite3 symbol in its dynamic symbol table; system_sqlite with VORNIX_USE_SYSTEM_SQLITE=ON
# over a stand-in "system" SQLite, the amalgamation in SQLITE_SOURCE_DIR built as a plain
# libsqlite3.so as a distribution builds it (Debian 12's own is too old). old_sqlite only
# configures against a header that says 3.40.1, which must be refused.
#
# Every mode with the bundled SQLite also builds own_sqlite, an app that links Debian's SQLite
# (libsqlite3-dev, 3.40) beside ours; package also runs the installed tool without
# VORNIX_ENGINE_CORE, which must find the core installed with it.
cmake_minimum_required(VERSION 3.25)

function(step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE _result OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
  if(NOT _result EQUAL 0)
    string(REPLACE ";" " " _command "${ARGN}")
    message(FATAL_ERROR "consumer (${MODE}): `${_command}` failed (${_result}):\n${_out}")
  endif()
  set(STEP_OUTPUT "${_out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(_consumer "${CMAKE_CURRENT_LIST_DIR}")
set(_build "${WORK_DIR}/build")
# Unoptimised and without debug information: the quickest build of the library's sources.
# shared and system_sqlite use their library as an installed package.
set(_consumer_mode "${MODE}")
if(MODE STREQUAL "shared" OR MODE STREQUAL "system_sqlite")
  set(_consumer_mode package)
endif()
set(_configure "${CMAKE_COMMAND}" -S "${_consumer}" -B "${_build}" -G "${GENERATOR}"
    -DCMAKE_BUILD_TYPE= "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
    "-DVORNIX_CONSUMER_MODE=${_consumer_mode}")
set(_engine_core "")
# The app with a SQLite of its own, Debian's: in every mode where ours is the bundled one.
set(_own_sqlite OFF)
if(NOT MODE STREQUAL "system_sqlite")
  set(_own_sqlite ON)
endif()
list(APPEND _configure "-DVORNIX_CONSUMER_OWN_SQLITE=${_own_sqlite}")

# A library build of our own, tests and CLI off: BUILD_DIR becomes it.
function(build_library)
  set(_library "${WORK_DIR}/library")
  step("${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${_library}" -G "${GENERATOR}"
       -DCMAKE_BUILD_TYPE= "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
       -DVORNIX_BUILD_TESTS=OFF -DVORNIX_BUILD_CLI=OFF -DVORNIX_BUILD_EXAMPLES=OFF
       "-DVORNIX_ENGINE_CORE=${ENGINE_CORE}" "-DVORNIX_SQLITE_SOURCE_DIR=${SQLITE_SOURCE_DIR}"
       ${ARGN})
  step("${CMAKE_COMMAND}" --build "${_library}" --parallel 4)
  set(BUILD_DIR "${_library}" PARENT_SCOPE)
endfunction()

# Every shared library installed in `dir` is ours but the engine core: none may define or need a
# sqlite3 symbol, and the bundled SQLite's renamed API is defined in libvornix_sqlite3.so alone.
function(check_shared_symbols dir)
  find_program(_readelf readelf REQUIRED)
  file(GLOB _files "${dir}/*.a" "${dir}/*.so")
  set(_expected platform model containers sqlite_container files erp user contracts sync host
                sqlite3)
  foreach(_name IN LISTS _expected)
    if(NOT "${dir}/libvornix_${_name}.so" IN_LIST _files)
      message(FATAL_ERROR "consumer (shared): libvornix_${_name}.so is not installed: ${_files}")
    endif()
  endforeach()
  foreach(_file IN LISTS _files)
    if(_file MATCHES "\\.a$")
      message(FATAL_ERROR "consumer (shared): a static library is installed: ${_file}")
    endif()
    step("${_readelf}" --dyn-syms --wide "${_file}")
    string(REGEX MATCHALL "[^A-Za-z0-9_]sqlite3[A-Za-z0-9_]*" _leaks "${STEP_OUTPUT}")
    if(_leaks)
      list(REMOVE_DUPLICATES _leaks)
      message(FATAL_ERROR "consumer (shared): ${_file} has SQLite symbols in its dynamic symbol "
                          "table: ${_leaks}")
    endif()
    string(REGEX MATCH "[0-9]+ FUNC +GLOBAL +DEFAULT +[0-9]+ vornix_sqlite3_libversion"
           _defines "${STEP_OUTPUT}")
    get_filename_component(_name "${_file}" NAME)
    if(_defines AND NOT _name STREQUAL "libvornix_sqlite3.so")
      message(FATAL_ERROR "consumer (shared): ${_name} carries a copy of the bundled SQLite")
    elseif(NOT _defines AND _name STREQUAL "libvornix_sqlite3.so")
      message(FATAL_ERROR "consumer (shared): ${_name} does not export the renamed SQLite API")
    endif()
  endforeach()
endfunction()

set(_cli ON)
set(_sqlite_prefix "")
if(MODE STREQUAL "shared")
  build_library(-DBUILD_SHARED_LIBS=ON)
  set(_cli OFF)
elseif(MODE STREQUAL "system_sqlite" OR MODE STREQUAL "old_sqlite")
  # The stand-in system SQLite: libsqlite3.so.0 with its soname, the link libsqlite3.so, the
  # headers and a pkg-config file, in a prefix of its own.
  set(_sqlite_prefix "${WORK_DIR}/system-sqlite")
  file(MAKE_DIRECTORY "${_sqlite_prefix}/include" "${_sqlite_prefix}/lib/pkgconfig")
  if(MODE STREQUAL "old_sqlite")
    file(WRITE "${_sqlite_prefix}/include/sqlite3.h"
         "#define SQLITE_VERSION        \"3.40.1\"\n#define SQLITE_VERSION_NUMBER 3040001\n")
    file(WRITE "${_sqlite_prefix}/lib/libsqlite3.so" "")
    execute_process(
      COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}/library" -G "${GENERATOR}"
              "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
              -DVORNIX_BUILD_TESTS=OFF -DVORNIX_BUILD_CLI=OFF -DVORNIX_BUILD_EXAMPLES=OFF
              -DVORNIX_USE_SYSTEM_SQLITE=ON "-DSQLite3_INCLUDE_DIR=${_sqlite_prefix}/include"
              "-DSQLite3_LIBRARY=${_sqlite_prefix}/lib/libsqlite3.so"
      RESULT_VARIABLE _result OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
    string(REGEX REPLACE "[ \n]+" " " _out "${_out}")
    if(_result EQUAL 0 OR NOT _out MATCHES "SQLite is 3\\.40\\.1 .*needs 3\\.44 or newer")
      message(FATAL_ERROR "consumer (old_sqlite): SQLite 3.40.1 was not refused (${_result}):\n${_out}")
    endif()
    message(STATUS "consumer (old_sqlite): refused as it should be")
    return()
  endif()
  foreach(_header sqlite3.h sqlite3ext.h)
    file(COPY "${SQLITE_SOURCE_DIR}/${_header}" DESTINATION "${_sqlite_prefix}/include")
  endforeach()
  # Unoptimised: the quickest build, enough for the round trip.
  step("${C_COMPILER}" -shared -fPIC -O0 -w -DSQLITE_THREADSAFE=1 "-Wl,-soname,libsqlite3.so.0"
       "${SQLITE_SOURCE_DIR}/sqlite3.c" -o "${_sqlite_prefix}/lib/libsqlite3.so.0" -lpthread -ldl -lm)
  file(CREATE_LINK libsqlite3.so.0 "${_sqlite_prefix}/lib/libsqlite3.so" SYMBOLIC)
  file(WRITE "${_sqlite_prefix}/lib/pkgconfig/sqlite3.pc"
       "prefix=${_sqlite_prefix}\nName: SQLite\nDescription: stand-in system SQLite\n"
       "Version: 3.53.2\nCflags: -I\${prefix}/include\nLibs: -L\${prefix}/lib -lsqlite3\n")
  build_library(-DVORNIX_USE_SYSTEM_SQLITE=ON "-DSQLite3_INCLUDE_DIR=${_sqlite_prefix}/include"
                "-DSQLite3_LIBRARY=${_sqlite_prefix}/lib/libsqlite3.so")
  set(_cli OFF)
endif()

if(MODE MATCHES "^(package|shared|system_sqlite)$")
  set(_prefix "${WORK_DIR}/prefix")
  step("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${_prefix}")
  if(MODE STREQUAL "shared")
    check_shared_symbols("${_prefix}/lib")
  endif()
  # The package config finds the system SQLite again as a user's find_package would, from the
  # prefix path.
  if(_sqlite_prefix)
    set(ENV{CMAKE_PREFIX_PATH} "${_sqlite_prefix}")
  endif()
  step(${_configure} "-DCMAKE_PREFIX_PATH=${_prefix}")
  set(_files include/vornix/version.h include/vornix/records/erp/project.h
             include/vornix/records/core/keyed_container.h)
  if(_cli)
    list(APPEND _files bin/vornix)
  endif()
  foreach(_file IN LISTS _files)
    if(NOT EXISTS "${_prefix}/${_file}")
      message(FATAL_ERROR "consumer (package): ${_file} is not installed")
    endif()
  endforeach()
  if(ENGINE_CORE AND EXISTS "${ENGINE_CORE}")
    get_filename_component(_core_name "${ENGINE_CORE}" NAME)
    set(_engine_core "${_prefix}/lib/vornix/${_core_name}")
    if(NOT EXISTS "${_engine_core}")
      message(FATAL_ERROR "consumer (package): the engine core is not installed as ${_engine_core}")
    endif()
  endif()
  if(_engine_core AND _cli)
    # The installed tool finds the installed core by itself, and sets a database up through it.
    set(_unset "${CMAKE_COMMAND}" -E env --unset=VORNIX_ENGINE_CORE)
    step(${_unset} "${_prefix}/bin/vornix" --version)
    string(REPLACE "." "\\." _installed_pattern "${_engine_core}")
    if(NOT STEP_OUTPUT MATCHES
       "^vornix [0-9.]+\nSQLite [0-9.]+\nengine core 0\\.5\\.3/[0-9a-f]+ \\(${_installed_pattern}, installed with the tool\\)\n$")
      message(FATAL_ERROR "consumer (package): vornix --version printed:\n${STEP_OUTPUT}")
    endif()
    step(${_unset} "${_prefix}/bin/vornix" init "${WORK_DIR}/tool.db")
    if(NOT STEP_OUTPUT MATCHES "through the engine core 0\\.5\\.3/")
      message(FATAL_ERROR "consumer (package): vornix init printed:\n${STEP_OUTPUT}")
    endif()
  endif()
  # The same programs built by hand from the pkg-config files.
  find_program(_pkg_config pkg-config REQUIRED)
  set(ENV{PKG_CONFIG_PATH} "${_prefix}/lib/pkgconfig:${_sqlite_prefix}/lib/pkgconfig")
  # Built with -L only, they find the shared libraries through the loader's path.
  set(ENV{LD_LIBRARY_PATH} "${_prefix}/lib:${_sqlite_prefix}/lib")
  set(_pc_programs "records_only:vornix-core" "round_trip:vornix-sync")
  if(_own_sqlite)
    list(APPEND _pc_programs "own_sqlite own_sqlite_vornix:vornix-sync,sqlite3")
  endif()
  foreach(_program IN LISTS _pc_programs)
    string(REPLACE ":" ";" _program "${_program}")
    list(GET _program 0 _sources)
    list(GET _program 1 _packages)
    string(REPLACE " " ";" _sources "${_sources}")
    string(REPLACE "," ";" _packages "${_packages}")
    list(GET _sources 0 _name)
    list(TRANSFORM _sources REPLACE "(.+)" "${_consumer}/\\1.cc")
    step("${_pkg_config}" --cflags --libs ${_packages})
    string(STRIP "${STEP_OUTPUT}" _flags)
    separate_arguments(_flags UNIX_COMMAND "${_flags}")
    step("${CXX_COMPILER}" -std=c++20 ${_sources} -o "${WORK_DIR}/${_name}_pc" ${_flags})
  endforeach()
  step("${WORK_DIR}/records_only_pc")
  step("${WORK_DIR}/round_trip_pc" "${WORK_DIR}/consumer_pc.db" "${_engine_core}")
  if(_own_sqlite)
    step("${WORK_DIR}/own_sqlite_pc")
  endif()
  unset(ENV{LD_LIBRARY_PATH})
elseif(MODE STREQUAL "subdirectory")
  step(${_configure} "-DVORNIX_SOURCE_DIR=${SOURCE_DIR}")
elseif(MODE STREQUAL "fetch")
  find_program(_git git REQUIRED)
  step("${_git}" -C "${SOURCE_DIR}" rev-parse HEAD)
  string(STRIP "${STEP_OUTPUT}" _head)
  step(${_configure} "-DVORNIX_GIT_REPOSITORY=${SOURCE_DIR}" "-DVORNIX_GIT_TAG=${_head}")
else()
  message(FATAL_ERROR "MODE must be package, subdirectory, fetch, shared, system_sqlite or "
                      "old_sqlite, not '${MODE}'")
endif()

step("${CMAKE_COMMAND}" --build "${_build}" --parallel 4)
step("${_build}/records_only")
if(NOT STEP_OUTPUT STREQUAL "{\"id\":\"m1\",\"table_name\":\"notes\"}\n")
  message(FATAL_ERROR "consumer (${MODE}): records_only printed:\n${STEP_OUTPUT}")
endif()
step("${_build}/http_client")
if(NOT STEP_OUTPUT STREQUAL "https://sync.example.com/sync/stream?token=***\n")
  message(FATAL_ERROR "consumer (${MODE}): http_client printed:\n${STEP_OUTPUT}")
endif()
if(_engine_core AND MODE MATCHES "^(package|shared)$")
  # The library finds the installed core from where its code was loaded: beside a shared
  # libvornix_sync.so in lib/. Linked statically into an app outside the prefix it cannot, and
  # falls back to the core its build fetched.
  set(_expected_core "${_engine_core} (installed with the tool)")
  if(MODE STREQUAL "package")
    set(_expected_core "${ENGINE_CORE} (fetched by the build)")
  endif()
  step("${CMAKE_COMMAND}" -E env --unset=VORNIX_ENGINE_CORE "${_build}/find_core")
  if(NOT STEP_OUTPUT STREQUAL "${_expected_core}\n")
    message(FATAL_ERROR "consumer (${MODE}): the library found ${STEP_OUTPUT}, not ${_expected_core}")
  endif()
endif()
if(_own_sqlite)
  step("${_build}/own_sqlite")
  message(STATUS "consumer (${MODE}): ${STEP_OUTPUT}")
endif()
step("${_build}/round_trip" "${WORK_DIR}/consumer.db" "${_engine_core}")
message(STATUS "consumer (${MODE}): ${STEP_OUTPUT}")
if(_engine_core AND NOT STEP_OUTPUT MATCHES "through engine core")
  message(FATAL_ERROR "consumer (${MODE}): the round trip did not go through the engine core")
endif()
if(_sqlite_prefix)
  # The program runs on the stand-in, found through its run path, not on Debian's libsqlite3.
  step(ldd "${_build}/round_trip")
  if(NOT STEP_OUTPUT MATCHES "libsqlite3\\.so\\.0 => ${_sqlite_prefix}/lib/libsqlite3\\.so\\.0")
    message(FATAL_ERROR "consumer (${MODE}): round_trip does not load the stand-in SQLite:\n"
                        "${STEP_OUTPUT}")
  endif()
endif()
