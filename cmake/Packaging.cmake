# The release archives, `make package` (CPack), named with the plugin's
# version:
#   Morvanta-<version>-linux-x86_64.tar.gz  Morvanta.so, morvanta-render
#   Morvanta-<version>-windows-x64.zip      Morvanta.dll, morvanta-render.exe
#                                            (from the mingw-w64 cross build)
#   Morvanta-<version>-isf.zip              Morvanta.fs for ISF hosts
# Each archive holds one folder of the archive's name with those files, a
# README.md written for that archive's user (packaging/README-<suffix>.md,
# where <suffix> is what follows the version in the archive's name), the
# picture of the look it shows (look.png) and LICENSE. A new archive is a
# component with its files, its user README and one morvanta_archive_docs
# line; tests/package/check-archives.sh lists what each archive holds.

# The files every archive carries beside its own: the user README written for
# it, the picture that README shows, and the licence.
function(morvanta_archive_docs component suffix)
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/packaging/README-${suffix}.md)
    message(STATUS "No user README for the ${suffix} archive (packaging/README-${suffix}.md): "
                   "`make package` is not made for this system")
    return()
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/README-${suffix}.md DESTINATION .
    COMPONENT ${component} RENAME README.md)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/demo-framed.png DESTINATION . COMPONENT ${component}
    RENAME look.png)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . COMPONENT ${component})
endfunction()

install(TARGETS Morvanta LIBRARY DESTINATION . COMPONENT plugin RUNTIME DESTINATION .
  COMPONENT plugin)
if(TARGET morvanta-render)
  install(TARGETS morvanta-render RUNTIME DESTINATION . COMPONENT plugin)
endif()
install(FILES isf/Morvanta.fs DESTINATION . COMPONENT isf)
morvanta_archive_docs(isf isf)

set(CPACK_PACKAGE_NAME Morvanta)
set(CPACK_PACKAGE_VENDOR KivCollective)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_ARCHIVE_ISF_FILE_NAME Morvanta-${PROJECT_VERSION}-isf)
if(WIN32)
  set(_morvanta_platform windows-x64)
  set(CPACK_ARCHIVE_PLUGIN_FILE_NAME Morvanta-${PROJECT_VERSION}-${_morvanta_platform})
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_ARCHIVE_PLUGIN_FILE_NAME})
  set(CPACK_GENERATOR ZIP)
  set(CPACK_COMPONENTS_ALL plugin)
else()
  string(TOLOWER ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR} _morvanta_platform)
  set(CPACK_ARCHIVE_PLUGIN_FILE_NAME Morvanta-${PROJECT_VERSION}-${_morvanta_platform})
  # The plugin as a tarball (it keeps the tool's execute bit), the ISF file as a
  # zip, which every desktop opens: one component per generator.
  set(CPACK_GENERATOR TGZ ZIP)
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/PackagingPerGenerator.cmake)
endif()
morvanta_archive_docs(plugin ${_morvanta_platform})
include(CPack)
# The OBS filter's archive and the Debian package, each from a cpack run of its own.
include(${CMAKE_CURRENT_LIST_DIR}/PackagingObs.cmake)
