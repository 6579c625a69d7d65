# Read by cpack once per generator: the Linux plugin goes into the tarball, the
# ISF file into the zip. The archive's folder takes the package file name.
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_COMPONENTS_ALL plugin)
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_ARCHIVE_PLUGIN_FILE_NAME})
elseif(CPACK_GENERATOR STREQUAL "ZIP")
  set(CPACK_COMPONENTS_ALL isf)
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_ARCHIVE_ISF_FILE_NAME})
endif()
