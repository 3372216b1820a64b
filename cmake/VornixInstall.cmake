# Install rules and the CMake package: every library layer under the namespace vornix::, the
# headers (hand-written and generated), the vornix tool, the engine core file, a package config
# with its version file and a pkg-config file.
include(CMakePackageConfigHelpers)

set(VORNIX_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/VornixCloudCoreAPI")

get_property(_libraries GLOBAL PROPERTY VORNIX_LIBRARIES)
# vornix::sqlite3 is exported with the layers: the bundled static library with its header, or an
# interface target over the system's SQLite that the package config finds again. The bundled
# header goes under our own prefix only, never where an app's <sqlite3.h> would find it.
list(APPEND _libraries vornix_sqlite3)
if(NOT VORNIX_USE_SYSTEM_SQLITE)
  install(FILES ${VORNIX_SQLITE_HEADERS}
          DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/vornix/sqlite3")
endif()
install(TARGETS ${_libraries} vornix_core
        EXPORT VornixCloudCoreAPITargets
        ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
        LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
        INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
install(DIRECTORY "${PROJECT_SOURCE_DIR}/src/vornix" "${VORNIX_GENERATED_DIR}/vornix"
        DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}"
        FILES_MATCHING PATTERN "*.h")
install(EXPORT VornixCloudCoreAPITargets
        NAMESPACE vornix::
        DESTINATION "${VORNIX_CMAKE_DIR}")

if(TARGET vornix)
  install(TARGETS vornix RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
endif()

# The engine core the build fetched, where the installed library and tool look for it (and the
# package config says it is); left out when it is not there at install time.
set(VORNIX_INSTALLED_ENGINE_CORE "")
if(VORNIX_ENGINE_CORE)
  get_filename_component(_core_name "${VORNIX_ENGINE_CORE}" NAME)
  install(FILES "${VORNIX_ENGINE_CORE}" DESTINATION "${VORNIX_ENGINE_CORE_DIR}" OPTIONAL)
  set(VORNIX_INSTALLED_ENGINE_CORE "${VORNIX_ENGINE_CORE_DIR}/${_core_name}")
endif()

# What the package config must find again for the exported targets: one find_dependency per
# public dependency (the static libraries carry their private ones to the final link too).
# The SQLite is either the system's (found again) or built with the library (installed with it).
if(VORNIX_USE_SYSTEM_SQLITE)
  set(VORNIX_FIND_SQLITE "find_dependency(SQLite3)")
  set(VORNIX_PC_SQLITE ", sqlite3")
  set(VORNIX_PC_SQLITE_LIBS "")
else()
  set(VORNIX_FIND_SQLITE "# SQLite ${VORNIX_SQLITE_VERSION} is built with the library: vornix::sqlite3.")
  set(VORNIX_PC_SQLITE "")
  set(VORNIX_PC_SQLITE_LIBS "-lvornix_sqlite3 -ldl -lm -pthread")
endif()
configure_package_config_file(
  "${PROJECT_SOURCE_DIR}/cmake/VornixCloudCoreAPIConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/VornixCloudCoreAPIConfig.cmake"
  INSTALL_DESTINATION "${VORNIX_CMAKE_DIR}"
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR)
# 0.x: a new minor version may change the API, so only the same minor version is compatible.
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/VornixCloudCoreAPIConfigVersion.cmake"
  COMPATIBILITY SameMinorVersion)
install(FILES "${PROJECT_BINARY_DIR}/VornixCloudCoreAPIConfig.cmake"
              "${PROJECT_BINARY_DIR}/VornixCloudCoreAPIConfigVersion.cmake"
        DESTINATION "${VORNIX_CMAKE_DIR}")

# pkg-config: vornix-core (records, JSON) and vornix-sync (SQLite rows and the sync glue). The
# prefix is found from the file's own place, so an installed tree can move.
file(RELATIVE_PATH VORNIX_PC_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
configure_file("${PROJECT_SOURCE_DIR}/cmake/vornix-core.pc.in"
               "${PROJECT_BINARY_DIR}/pkgconfig/vornix-core.pc" @ONLY)
configure_file("${PROJECT_SOURCE_DIR}/cmake/vornix-sync.pc.in"
               "${PROJECT_BINARY_DIR}/pkgconfig/vornix-sync.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/pkgconfig/vornix-core.pc"
              "${PROJECT_BINARY_DIR}/pkgconfig/vornix-sync.pc"
        DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
