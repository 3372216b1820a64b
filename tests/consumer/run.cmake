# Configures, builds and runs the consumer project in one of its modes; any failing step fails.
#
#   cmake -DMODE=package|subdirectory|fetch -DSOURCE_DIR=... -DBUILD_DIR=... -DWORK_DIR=...
#         -DGENERATOR=... -DC_COMPILER=... -DCXX_COMPILER=... [-DENGINE_CORE=...] -P run.cmake
#
# package installs the library from BUILD_DIR (the build under test) into a prefix below
# WORK_DIR and also compiles the records-only program with the pkg-config file. fetch clones
# SOURCE_DIR's committed HEAD, as a user's FetchContent would clone a release.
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
set(_configure "${CMAKE_COMMAND}" -S "${_consumer}" -B "${_build}" -G "${GENERATOR}"
    -DCMAKE_BUILD_TYPE= "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
    "-DVORNIX_CONSUMER_MODE=${MODE}")
set(_engine_core "")

if(MODE STREQUAL "package")
  set(_prefix "${WORK_DIR}/prefix")
  step("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${_prefix}")
  step(${_configure} "-DCMAKE_PREFIX_PATH=${_prefix}")
  foreach(_file bin/vornix include/vornix/version.h include/vornix/records/erp/project.h
                include/vornix/records/core/keyed_container.h)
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
    # The installed tool reports the installed core.
    step("${CMAKE_COMMAND}" -E env "VORNIX_ENGINE_CORE=${_engine_core}" "${_prefix}/bin/vornix" --version)
    if(NOT STEP_OUTPUT MATCHES "^vornix [0-9.]+\nSQLite [0-9.]+\nengine core [0-9]")
      message(FATAL_ERROR "consumer (package): vornix --version printed:\n${STEP_OUTPUT}")
    endif()
  endif()
  # The same programs built by hand from the pkg-config files.
  find_program(_pkg_config pkg-config REQUIRED)
  set(ENV{PKG_CONFIG_PATH} "${_prefix}/lib/pkgconfig")
  foreach(_program records_only:vornix-core round_trip:vornix-sync)
    string(REPLACE ":" ";" _program "${_program}")
    list(GET _program 0 _name)
    list(GET _program 1 _package)
    step("${_pkg_config}" --cflags --libs ${_package})
    string(STRIP "${STEP_OUTPUT}" _flags)
    separate_arguments(_flags UNIX_COMMAND "${_flags}")
    step("${CXX_COMPILER}" "${_consumer}/${_name}.cc" -o "${WORK_DIR}/${_name}_pc" ${_flags})
  endforeach()
  step("${WORK_DIR}/records_only_pc")
  step("${WORK_DIR}/round_trip_pc" "${WORK_DIR}/consumer_pc.db")
elseif(MODE STREQUAL "subdirectory")
  step(${_configure} "-DVORNIX_SOURCE_DIR=${SOURCE_DIR}")
elseif(MODE STREQUAL "fetch")
  find_program(_git git REQUIRED)
  step("${_git}" -C "${SOURCE_DIR}" rev-parse HEAD)
  string(STRIP "${STEP_OUTPUT}" _head)
  step(${_configure} "-DVORNIX_GIT_REPOSITORY=${SOURCE_DIR}" "-DVORNIX_GIT_TAG=${_head}")
else()
  message(FATAL_ERROR "MODE must be package, subdirectory or fetch, not '${MODE}'")
endif()

step("${CMAKE_COMMAND}" --build "${_build}" --parallel 4)
step("${_build}/records_only")
if(NOT STEP_OUTPUT STREQUAL "{\"id\":\"m1\",\"table_name\":\"notes\"}\n")
  message(FATAL_ERROR "consumer (${MODE}): records_only printed:\n${STEP_OUTPUT}")
endif()
step("${_build}/round_trip" "${WORK_DIR}/consumer.db" "${_engine_core}")
message(STATUS "consumer (${MODE}): ${STEP_OUTPUT}")
if(_engine_core AND NOT STEP_OUTPUT MATCHES "through engine core")
  message(FATAL_ERROR "consumer (package): the round trip did not go through the engine core")
endif()
