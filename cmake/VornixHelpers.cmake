# Build helpers that keep every folder's CMakeLists.txt a plain list of files.
#
#   vornix_library(NAME model SRCS a.cc b.cc DEPS vornix::platform [PRIVATE_DEPS ...])
#   vornix_sources(c.cc)                      add sources to the folder's library
#   vornix_test(NAME x SRCS x_test.cc [DEPS ...] [LABELS ...])
#   vornix_generate_records(SCHEMA schema.toml [TARGET t])
#
# Each layer of the library is one library `vornix_<name>` (alias and exported name
# vornix::<name>), static unless BUILD_SHARED_LIBS is on; vornix::core links every layer a user of
# records and JSON needs.

set(VORNIX_GENERATED_DIR "${PROJECT_BINARY_DIR}/generated")
# Where the package installs its engine core, below the prefix; the library looks for it there.
set(VORNIX_ENGINE_CORE_DIR "${CMAKE_INSTALL_LIBDIR}/vornix")
set(VORNIX_RECORDGEN_DIR "${PROJECT_SOURCE_DIR}/tools/recordgen")

function(vornix_warnings target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
                                             -Wconversion -Wsign-conversion
                                             -Wnon-virtual-dtor -Wold-style-cast)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      # g++ 12 warns falsely about std::string's operator+ at -O3 (GCC bug 105329), for example
      # on "p" + std::to_string(i) in a Release build.
      target_compile_options(${target} PRIVATE -Wno-restrict)
    endif()
    if(VORNIX_WARNINGS_AS_ERRORS)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()

function(vornix_sanitize target)
  if(VORNIX_SANITIZE)
    string(REPLACE ";" "," _list "${VORNIX_SANITIZE}")
    target_compile_options(${target} PUBLIC -fsanitize=${_list} -fno-omit-frame-pointer
                                            -fno-sanitize-recover=all)
    if("undefined" IN_LIST VORNIX_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      # clang 14's function sanitizer cannot compile coroutines ("Cannot represent a difference
      # across sections"); the other undefined-behaviour checks stay on.
      target_compile_options(${target} PUBLIC -fno-sanitize=function)
    endif()
    target_link_options(${target} PUBLIC -fsanitize=${_list})
  endif()
endfunction()

# clang's sanitizer runtimes name a report's frames by running llvm-symbolizer (Debian's look for
# llvm-symbolizer-<major> first, then llvm-symbolizer on PATH). Without it every frame prints as
# <null>, suppressions by function name (tests/tsan.supp) match nothing and a report cannot be
# read, so a sanitized build is refused at configure instead of failing obscurely in its tests.
# g++'s runtimes symbolize by themselves. Looked up on every configure: a cached hit would hide a
# symbolizer removed since.
function(vornix_require_symbolizer)
  if(NOT VORNIX_SANITIZE OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  string(REGEX MATCH "^[0-9]+" _major "${CMAKE_CXX_COMPILER_VERSION}")
  find_program(_symbolizer NAMES llvm-symbolizer-${_major} llvm-symbolizer NO_CACHE)
  if(NOT _symbolizer)
    message(FATAL_ERROR "VORNIX_SANITIZE is set (${VORNIX_SANITIZE}) but there is no "
                        "llvm-symbolizer-${_major} or llvm-symbolizer: sanitizer reports would "
                        "show no function names and name-based suppressions would not apply. "
                        "On Debian it is in the package llvm-${_major} (bash scripts/deps.sh "
                        "installs it).")
  endif()
  message(STATUS "Sanitizer reports are symbolized by ${_symbolizer}")
endfunction()

# One layer of the library, defined in the folder that holds its sources. The folder's later
# vornix_sources and vornix_generate_records calls add to it.
function(vornix_library)
  cmake_parse_arguments(ARG "" "NAME" "SRCS;DEPS;PRIVATE_DEPS" ${ARGN})
  set(_target vornix_${ARG_NAME})
  add_library(${_target})
  add_library(vornix::${ARG_NAME} ALIAS ${_target})
  set_target_properties(${_target} PROPERTIES EXPORT_NAME ${ARG_NAME})
  foreach(src IN LISTS ARG_SRCS)
    target_sources(${_target} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/${src}")
  endforeach()
  target_include_directories(${_target} PUBLIC
    "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>"
    "$<BUILD_INTERFACE:${VORNIX_GENERATED_DIR}>"
    "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
  target_compile_features(${_target} PUBLIC cxx_std_20)
  target_link_libraries(${_target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  vornix_warnings(${_target})
  vornix_sanitize(${_target})
  if(BUILD_SHARED_LIBS AND NOT VORNIX_SANITIZE)
    # A shared layer resolves every symbol it uses from the layers it links, as the link check
    # proves for static ones (the sanitizers' runtimes are left to the final program).
    target_link_options(${_target} PRIVATE LINKER:--no-undefined)
  endif()
  # Installed side by side, the shared layers find each other.
  set_target_properties(${_target} PROPERTIES INSTALL_RPATH "$ORIGIN")
  set_property(GLOBAL APPEND PROPERTY VORNIX_LIBRARIES ${_target})
  # The folder, for the include-direction check (tests/check_layers.py).
  set_target_properties(${_target} PROPERTIES VORNIX_FOLDER "${CMAKE_CURRENT_SOURCE_DIR}")
  set(VORNIX_FOLDER_LIBRARY ${_target} PARENT_SCOPE)
endfunction()

function(vornix_sources)
  cmake_parse_arguments(ARG "" "" "" ${ARGN})
  foreach(src IN LISTS ARG_UNPARSED_ARGUMENTS)
    target_sources(${VORNIX_FOLDER_LIBRARY} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/${src}")
  endforeach()
endfunction()

function(vornix_test)
  cmake_parse_arguments(ARG "" "NAME" "SRCS;DEPS;LABELS" ${ARGN})
  if(NOT VORNIX_BUILD_TESTS)
    return()
  endif()
  add_executable(${ARG_NAME} ${ARG_SRCS})
  target_link_libraries(${ARG_NAME} PRIVATE vornix_core vornix_sqlite_container GTest::gtest
                                            GTest::gmock GTest::gtest_main ${ARG_DEPS})
  target_include_directories(${ARG_NAME} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  vornix_warnings(${ARG_NAME})
  # gtest_discover_tests splits a list given in PROPERTIES, so the labels are set by a file that
  # ctest includes after discovery.
  set(_labels unit ${ARG_LABELS})
  gtest_discover_tests(${ARG_NAME} TEST_LIST ${ARG_NAME}_TESTS DISCOVERY_TIMEOUT 60)
  file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}_labels.cmake"
       "set_tests_properties(\${${ARG_NAME}_TESTS} PROPERTIES LABELS \"${_labels}\")\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
               "${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}_labels.cmake")
endfunction()

# Builds tests/support/tls_test_server.cc into a test: the HTTPS server of the tests over real
# TLS (tests/support/tls_test_server.py) as a child process. Its HTTP/2 is Debian's python3-h2,
# which a Python on PATH other than Debian's (pyenv's) does not see: the server runs on the first
# of the two that imports h2; with neither, the HTTP/2 tests skip.
function(vornix_use_tls_test_server target)
  if(NOT TARGET ${target})
    return()
  endif()
  get_property(_probed GLOBAL PROPERTY VORNIX_TLS_TEST_PYTHON SET)
  if(NOT _probed)
    set(_python "${Python3_EXECUTABLE}")
    set(_h2 0)
    foreach(_candidate "${Python3_EXECUTABLE}" /usr/bin/python3)
      if(EXISTS "${_candidate}")
        execute_process(COMMAND "${_candidate}" -c "import h2.connection"
                        RESULT_VARIABLE _h2_missing OUTPUT_QUIET ERROR_QUIET)
        if(_h2_missing EQUAL 0)
          set(_python "${_candidate}")
          set(_h2 1)
          break()
        endif()
      endif()
    endforeach()
    if(NOT _h2)
      message(STATUS "No Python with the h2 module (python3-h2): the HTTP/2 tests will skip")
    endif()
    set_property(GLOBAL PROPERTY VORNIX_TLS_TEST_PYTHON "${_python}")
    set_property(GLOBAL PROPERTY VORNIX_TLS_TEST_H2 ${_h2})
  endif()
  get_property(_python GLOBAL PROPERTY VORNIX_TLS_TEST_PYTHON)
  get_property(_h2 GLOBAL PROPERTY VORNIX_TLS_TEST_H2)
  target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/tests/support/tls_test_server.cc")
  target_compile_definitions(${target} PRIVATE
      VORNIX_TLS_TEST_SERVER="${PROJECT_SOURCE_DIR}/tests/support/tls_test_server.py"
      VORNIX_TLS_TEST_PYTHON="${_python}" VORNIX_TLS_TEST_H2=${_h2})
endfunction()

# Runs the record generator over one schema file at build time. The schema's
# records become headers and sources under ${VORNIX_GENERATED_DIR}, mirroring
# the schema's folder below src/, and are compiled into `target`.
function(vornix_generate_records)
  cmake_parse_arguments(ARG "" "SCHEMA;TARGET" "" ${ARGN})
  if(NOT ARG_TARGET)
    set(ARG_TARGET ${VORNIX_FOLDER_LIBRARY})
  endif()
  get_filename_component(_schema "${ARG_SCHEMA}" ABSOLUTE)
  file(RELATIVE_PATH _rel "${PROJECT_SOURCE_DIR}" "${_schema}")
  # The generator prints the files it will write, so CMake knows the outputs
  # at configure time and rebuilds them whenever the schema or generator changes.
  execute_process(
    COMMAND ${Python3_EXECUTABLE} -m recordgen --list-outputs
            --source-root "${PROJECT_SOURCE_DIR}" --out "${VORNIX_GENERATED_DIR}" "${_rel}"
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}/tools"
    OUTPUT_VARIABLE _outputs
    ERROR_VARIABLE _errors
    RESULT_VARIABLE _result
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "record generator (${Python3_EXECUTABLE} -m recordgen, run in "
                        "${PROJECT_SOURCE_DIR}/tools) rejected ${_rel} with result ${_result}:\n"
                        "${_errors}${_outputs}")
  endif()
  string(REPLACE "\n" ";" _outputs "${_outputs}")
  file(GLOB_RECURSE _generator_sources CONFIGURE_DEPENDS "${VORNIX_RECORDGEN_DIR}/*.py")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_schema}")
  add_custom_command(
    OUTPUT ${_outputs}
    COMMAND ${Python3_EXECUTABLE} -m recordgen
            --source-root "${PROJECT_SOURCE_DIR}" --out "${VORNIX_GENERATED_DIR}" "${_rel}"
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}/tools"
    DEPENDS "${_schema}" ${_generator_sources}
    COMMENT "Generating records from ${_rel}"
    VERBATIM)
  # The rule lives in this directory; a custom target here runs it before `target` compiles,
  # which may be defined in another directory.
  string(MAKE_C_IDENTIFIER "${_rel}" _id)
  add_custom_target(vornix_generate_${_id} DEPENDS ${_outputs})
  add_dependencies(${ARG_TARGET} vornix_generate_${_id})
  set_source_files_properties(${_outputs} TARGET_DIRECTORY ${ARG_TARGET} PROPERTIES GENERATED TRUE)
  target_sources(${ARG_TARGET} PRIVATE ${_outputs})
endfunction()

# Writes one header listing every record of the given schemas (`NAMESPACE::AllRecordTypes` and
# `kRecordTypeCount`) at build time, for code that walks all record types. The schemas, relative
# to the project, are kept in the global property VORNIX_RECORD_LIST_SCHEMAS_<NAMESPACE> for other
# steps that read them (the fuzzers' dictionary).
#
#   vornix_generate_record_list(HEADER vornix/records/all_record_types.h NAMESPACE vornix
#                               SCHEMAS records/erp/schema.toml ... TARGET vornix_core)
function(vornix_generate_record_list)
  cmake_parse_arguments(ARG "" "HEADER;NAMESPACE;TARGET" "SCHEMAS" ${ARGN})
  set(_rels)
  set(_schemas)
  foreach(_schema IN LISTS ARG_SCHEMAS)
    get_filename_component(_abs "${_schema}" ABSOLUTE)
    file(RELATIVE_PATH _rel "${PROJECT_SOURCE_DIR}" "${_abs}")
    list(APPEND _rels "${_rel}")
    list(APPEND _schemas "${_abs}")
  endforeach()
  set_property(GLOBAL PROPERTY VORNIX_RECORD_LIST_SCHEMAS_${ARG_NAMESPACE} ${_rels})
  set(_output "${VORNIX_GENERATED_DIR}/${ARG_HEADER}")
  file(GLOB_RECURSE _generator_sources CONFIGURE_DEPENDS "${VORNIX_RECORDGEN_DIR}/*.py")
  add_custom_command(
    OUTPUT "${_output}"
    COMMAND ${Python3_EXECUTABLE} -m recordgen --record-list "${ARG_HEADER}"
            --list-namespace "${ARG_NAMESPACE}"
            --source-root "${PROJECT_SOURCE_DIR}" --out "${VORNIX_GENERATED_DIR}" ${_rels}
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}/tools"
    DEPENDS ${_schemas} ${_generator_sources}
    COMMENT "Generating the record list ${ARG_HEADER}"
    VERBATIM)
  string(MAKE_C_IDENTIFIER "${ARG_HEADER}" _id)
  add_custom_target(vornix_generate_${_id} DEPENDS "${_output}")
  add_dependencies(${ARG_TARGET} vornix_generate_${_id})
endfunction()
