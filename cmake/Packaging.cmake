# The release archives, `make package` (CPack), named with the plugin's
# version:
#   Morvanta-<version>-linux-x86_64.tar.gz  Morvanta.so, morvanta-render, README, LICENSE
#   Morvanta-<version>-windows-x64.zip      Morvanta.dll, morvanta-render.exe, README, LICENSE
#                                            (from the mingw-w64 cross build)
#   Morvanta-<version>-isf.zip              Morvanta.fs for ISF hosts, README, LICENSE
# Each archive holds one folder of the archive's name with the files in it.

install(TARGETS Morvanta LIBRARY DESTINATION . COMPONENT plugin RUNTIME DESTINATION .
  COMPONENT plugin)
if(TARGET morvanta-render)
  install(TARGETS morvanta-render RUNTIME DESTINATION . COMPONENT plugin)
endif()
install(FILES README.md LICENSE DESTINATION . COMPONENT plugin)
install(FILES isf/Morvanta.fs README.md LICENSE DESTINATION . COMPONENT isf)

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
  set(CPACK_ARCHIVE_PLUGIN_FILE_NAME Morvanta-${PROJECT_VERSION}-windows-x64)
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
include(CPack)
# The OBS filter's archive and the Debian package, each from a cpack run of its own.
include(${CMAKE_CURRENT_LIST_DIR}/PackagingObs.cmake)
