# The program folder as the client's programs expect it: every program finds the
# others, its tools and its configuration relative to its own file, so the whole
# install is one folder (the install prefix):
#
#   launcher  Brevik  Tollis                 the client's programs
#   Tools/7z                                 the 7-Zip command-line program (Debian's)
#   Config/QuillonConfig.ini                 the operator's settings, at their defaults
#   libNimboPlayerSDK.so  libqvclient_windows.so   the libraries a host loads
#   include/                                 their public headers
#   nimbo_host                               the sample host, beside the library it loads
#
#   cmake --install build --prefix /opt/nimbo
#
# NIMBO_INSTALL_7ZIP: LINK (default) makes Tools/7z a link to the system's program,
# which keeps it up to date with the distribution; COPY puts a copy there, for a
# folder that must stand on its own.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /opt/nimbo CACHE PATH "The program folder" FORCE)
endif()
set(NIMBO_INSTALL_7ZIP LINK CACHE STRING "How Tools/7z is placed: LINK or COPY")
set_property(CACHE NIMBO_INSTALL_7ZIP PROPERTY STRINGS LINK COPY)
find_program(NIMBO_7ZIP_PROGRAM NAMES 7zz 7z DOC "The 7-Zip command-line program placed as Tools/7z")

install(TARGETS launcher Brevik Tollis RUNTIME DESTINATION .)
install(TARGETS NimboPlayerSDK qvclient_windows LIBRARY DESTINATION .)
install(FILES ${CMAKE_SOURCE_DIR}/include/NimboPlayerSDK.h ${CMAKE_SOURCE_DIR}/include/qvclient_windows.h
        DESTINATION include)
if(TARGET nimbo_host)
  install(TARGETS nimbo_host RUNTIME DESTINATION .)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/cmake/QuillonConfig.ini DESTINATION Config)

if(NIMBO_7ZIP_PROGRAM)
  # Resolved now, so that a link names the program itself rather than an
  # alternatives entry that may later point elsewhere.
  file(REAL_PATH "${NIMBO_7ZIP_PROGRAM}" nimbo_7zip_real)
  install(CODE "
    set(tools \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/Tools\")
    file(MAKE_DIRECTORY \"\${tools}\")
    file(REMOVE \"\${tools}/7z\")
    if(\"${NIMBO_INSTALL_7ZIP}\" STREQUAL \"COPY\")
      message(STATUS \"Installing: \${tools}/7z (a copy of ${nimbo_7zip_real})\")
      file(COPY_FILE \"${nimbo_7zip_real}\" \"\${tools}/7z\")
      file(CHMOD \"\${tools}/7z\" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
           GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    else()
      message(STATUS \"Installing: \${tools}/7z -> ${nimbo_7zip_real}\")
      file(CREATE_LINK \"${nimbo_7zip_real}\" \"\${tools}/7z\" SYMBOLIC)
    endif()
  ")
else()
  message(WARNING "No 7-Zip program (7zz or 7z) found: the install has no Tools/7z "
                  "and the programs will look for 7zz or 7z on the PATH")
endif()
