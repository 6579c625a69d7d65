# The OBS Studio filter's releases, `make package`, when libobs was found:
#   Morvanta-<version>-obs-linux-x86_64.tar.gz  the folder morvanta-obs/ as
#       OBS Studio finds a per-user plugin: unpacked into
#       ~/.config/obs-studio/plugins/ it is bin/64bit/morvanta-obs.so and
#       data/morvanta.effect, with a README and the LICENSE;
#   morvanta_<version>_amd64.deb  the OBS module where Debian's OBS looks for
#       system plugins, morvanta-render in /usr/bin, the FFGL plugin and the
#       ISF file under /usr/share/morvanta/, every runtime dependency declared.
# Each is made by a cpack run of its own (CPackConfigObs.cmake,
# CPackConfigDeb.cmake in the build tree), which reads the main CPack
# configuration and changes only what differs, so the other archives are
# left as they are.
if(WIN32 OR NOT TARGET morvanta-obs OR NOT TARGET morvanta-render)
  return()
endif()

# The user README, written for this archive like the others' (packaging/),
# and the picture of the look it shows.
set(_obs_readme ${PROJECT_SOURCE_DIR}/packaging/README-obs-linux-x86_64.md)
set(_obs_look ${PROJECT_SOURCE_DIR}/docs/demo-framed.png)
set(_obs_effect ${PROJECT_SOURCE_DIR}/obs/data/morvanta.effect)
# Shared objects are read, never run: no execute bit (lintian asks the same).
set(_library_permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# --- The per-user archive: the folder morvanta-obs/ ------------------------
install(TARGETS morvanta-obs LIBRARY DESTINATION morvanta-obs/bin/64bit COMPONENT obs)
install(FILES ${_obs_effect} DESTINATION morvanta-obs/data COMPONENT obs)
install(FILES ${_obs_readme} DESTINATION morvanta-obs RENAME README.md COMPONENT obs)
install(FILES ${_obs_look} DESTINATION morvanta-obs RENAME look.png COMPONENT obs)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION morvanta-obs COMPONENT obs)

# --- The Debian package (installed under /usr) -----------------------------
set(_deb_doc ${CMAKE_BINARY_DIR}/deb-doc)
file(MAKE_DIRECTORY ${_deb_doc})
set(_multiarch ${CMAKE_LIBRARY_ARCHITECTURE})
if(NOT _multiarch)
  set(_multiarch x86_64-linux-gnu)
endif()
install(TARGETS morvanta-obs LIBRARY DESTINATION lib/${_multiarch}/obs-plugins
  PERMISSIONS ${_library_permissions} COMPONENT deb)
install(FILES ${_obs_effect} DESTINATION share/obs/obs-plugins/morvanta-obs COMPONENT deb)
install(TARGETS morvanta-render RUNTIME DESTINATION bin COMPONENT deb)
# The FFGL plugin is architecture-dependent, which Debian keeps out of
# /usr/share: the file lives in /usr/lib/<multiarch>/morvanta and
# /usr/share/morvanta/Morvanta.so links to it, beside the ISF file, where
# morvanta-render in /usr/bin looks for it.
install(TARGETS Morvanta LIBRARY DESTINATION lib/${_multiarch}/morvanta
  PERMISSIONS ${_library_permissions} COMPONENT deb)
set(_plugin_link ${CMAKE_BINARY_DIR}/deb-doc/Morvanta.so)
file(CREATE_LINK ../../lib/${_multiarch}/morvanta/Morvanta.so ${_plugin_link} SYMBOLIC)
install(FILES ${_plugin_link} DESTINATION share/morvanta COMPONENT deb)
install(FILES ${PROJECT_SOURCE_DIR}/isf/Morvanta.fs DESTINATION share/morvanta COMPONENT deb)
# Debian's documentation folder: the README, the licence in Debian's
# copyright format and a compressed changelog.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE _license)
string(REGEX REPLACE "\n\n" "\n .\n" _license_dep5 "${_license}")
string(REGEX REPLACE "\n([^ ])" "\n \\1" _license_dep5 "${_license_dep5}")
file(WRITE ${_deb_doc}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: Morvanta\n"
  "\n"
  "Files: *\n"
  "Copyright: 2026 KivCollective\n"
  "License: MIT\n ${_license_dep5}\n")
string(TIMESTAMP _deb_date "%a, %d %b %Y 00:00:00 +0000" UTC)
file(WRITE ${_deb_doc}/changelog
  "morvanta (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
  "  * Release ${PROJECT_VERSION}: the FFGL plugin, morvanta-render, the ISF file\n"
  "    and the OBS Studio filter.\n\n"
  " -- KivCollective <morvanta@kivcollective.net>  ${_deb_date}\n")
find_program(GZIP_EXECUTABLE gzip)
if(GZIP_EXECUTABLE)
  execute_process(COMMAND ${GZIP_EXECUTABLE} -9nf ${_deb_doc}/changelog)
endif()
install(FILES ${_deb_doc}/copyright ${_deb_doc}/changelog.gz DESTINATION share/doc/morvanta
  COMPONENT deb)
install(FILES ${_obs_readme} DESTINATION share/doc/morvanta RENAME README.md COMPONENT deb)
install(FILES ${_obs_look} DESTINATION share/doc/morvanta RENAME look.png COMPONENT deb)

# The manual page of morvanta-render, written at build time from its option
# table (morvanta-render/CMakeLists.txt).
if(MORVANTA_MANUAL_PAGE)
  install(FILES ${MORVANTA_MANUAL_PAGE}.gz DESTINATION share/man/man1 COMPONENT deb)
endif()
# The libobs the module was built and tested against, by its major version:
# the module declares that libobs API (OBS_DECLARE_MODULE), and its pictures
# are checked against that OBS, while the symbols it links would let the
# package install beside an older OBS (dpkg-shlibdeps alone says >= 27.0.1).
string(REGEX MATCH "^[0-9]+" MORVANTA_LIBOBS_MAJOR "${LIBOBS_VERSION}")

configure_file(${CMAKE_CURRENT_LIST_DIR}/CPackConfigObs.cmake.in
  ${CMAKE_BINARY_DIR}/CPackConfigObs.cmake @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/CPackConfigDeb.cmake.in
  ${CMAKE_BINARY_DIR}/CPackConfigDeb.cmake @ONLY)
