# `docs`: the API reference with Doxygen, HTML in build/<preset>/docs/html. Doxygen warns about
# broken comments and fails the target when it does (docs/Doxyfile.in).
find_package(Doxygen QUIET)
if(DOXYGEN_FOUND)
  set(VORNIX_DOCS_DIR "${PROJECT_BINARY_DIR}/docs")
  configure_file("${PROJECT_SOURCE_DIR}/docs/Doxyfile.in" "${VORNIX_DOCS_DIR}/Doxyfile" @ONLY)
  get_property(_libraries GLOBAL PROPERTY VORNIX_LIBRARIES)
  add_custom_target(docs
    COMMAND "${DOXYGEN_EXECUTABLE}" "${VORNIX_DOCS_DIR}/Doxyfile"
    WORKING_DIRECTORY "${VORNIX_DOCS_DIR}"
    COMMENT "API reference in ${VORNIX_DOCS_DIR}/html"
    VERBATIM)
  # The generated record headers are part of the reference.
  foreach(_library IN LISTS _libraries)
    get_target_property(_dependencies ${_library} MANUALLY_ADDED_DEPENDENCIES)
    if(_dependencies)
      add_dependencies(docs ${_dependencies})
    endif()
  endforeach()
endif()
