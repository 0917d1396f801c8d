# Installing and packaging. `cmake --install` puts the program and its
# documents in place; `cpack` in a build folder makes the package of that
# build: a Debian package of a Linux build, a zip of a Windows build. Both
# are meant for release builds without sanitizers, which cpack insists on.

set(tessiva_packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
set(tessiva_staged_dir ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${tessiva_staged_dir})

# Folders made by the installation are rwxr-xr-x whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_PACKAGE_NAME tessiva)
set(CPACK_PACKAGE_VENDOR "das Tessiva-Team")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line mail sender for scripts and batch jobs")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
# Read by cpack: refuses a debug or sanitized build.
set(tessiva_sanitized OFF)
if(TESSIVA_SANITIZE AND NOT WIN32)
  set(tessiva_sanitized ON)
endif()
set(CPACK_PROJECT_CONFIG_FILE ${tessiva_staged_dir}/cpack-checks.cmake)
configure_file(${CMAKE_CURRENT_LIST_DIR}/cpack-checks.cmake.in ${CPACK_PROJECT_CONFIG_FILE} @ONLY)

if(WIN32)
  # The zip: tessiva.exe and its texts side by side in one folder, the
  # texts in the ANSI code page with CR LF, as Notepad reads them.
  install(TARGETS tessiva RUNTIME DESTINATION .)
  set(text_sources
    ${tessiva_packaging_dir}/windows/LIESMICH.TXT
    ${PROJECT_SOURCE_DIR}/examples/TESSIVA.INI
    ${PROJECT_SOURCE_DIR}/examples/beispiel.txt)
  set(text_names LIESMICH.TXT TESSIVA.INI BEISPIEL.TXT)
  set(converted)
  foreach(source name IN ZIP_LISTS text_sources text_names)
    add_custom_command(OUTPUT ${tessiva_staged_dir}/${name}
      COMMAND ${CMAKE_COMMAND} -DSOURCE=${source} -DTARGET=${tessiva_staged_dir}/${name}
              -P ${CMAKE_CURRENT_LIST_DIR}/windows-text.cmake
      DEPENDS ${source} ${CMAKE_CURRENT_LIST_DIR}/windows-text.cmake
      COMMENT "Windows text ${name}"
      VERBATIM)
    list(APPEND converted ${tessiva_staged_dir}/${name})
  endforeach()
  add_custom_target(tessiva_package_texts ALL DEPENDS ${converted})
  install(FILES ${converted} DESTINATION .)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME tessiva-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  include(GNUInstallDirs)
  install(TARGETS tessiva RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # The manual pages: German, as the program speaks, in the default
  # section; English beside it, for an English locale.
  find_program(TESSIVA_GZIP gzip REQUIRED)
  set(page_sources tessiva.1.in tessiva.en.1.in)
  set(page_folders man1 en/man1)
  set(compressed)
  foreach(source folder IN ZIP_LISTS page_sources page_folders)
    string(REPLACE "/" "-" staged_name "${folder}")
    set(page ${tessiva_staged_dir}/${staged_name}/tessiva.1)
    configure_file(${PROJECT_SOURCE_DIR}/doc/${source} ${page} @ONLY)
    # -n: no name or time stamp in the archive, so equal pages give equal bytes.
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${TESSIVA_GZIP} -9 -n -f -k ${page}
      DEPENDS ${page}
      COMMENT "Manual page ${folder}/tessiva.1.gz"
      VERBATIM)
    list(APPEND compressed ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/${folder})
  endforeach()

  # Debian keeps the changelog of a native package as changelog.gz.
  set(changelog ${tessiva_staged_dir}/changelog)
  configure_file(${tessiva_packaging_dir}/debian/changelog ${changelog} COPYONLY)
  add_custom_command(OUTPUT ${changelog}.gz
    COMMAND ${TESSIVA_GZIP} -9 -n -f -k ${changelog}
    DEPENDS ${changelog}
    COMMENT "changelog.gz"
    VERBATIM)
  add_custom_target(tessiva_package_docs ALL DEPENDS ${compressed} ${changelog}.gz)

  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${tessiva_packaging_dir}/debian/copyright ${changelog}.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/examples/beispiel.txt DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

  # The package's version is the changelog's newest entry.
  file(STRINGS ${tessiva_packaging_dir}/debian/changelog changelog_top LIMIT_COUNT 1)
  if(NOT changelog_top MATCHES "^tessiva \\(${PROJECT_VERSION}\\) ")
    message(WARNING "packaging/debian/changelog has no entry for version ${PROJECT_VERSION} at its top; "
                    "the Debian package needs one.")
  endif()

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(TESSIVA_PACKAGE_MAINTAINER "das Tessiva-Team <tessiva@example.org>" CACHE STRING
      "Maintainer field of the Debian package")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TESSIVA_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION mail)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The libraries the program links, found by dpkg-shlibdeps; beside them
  # libcurl, which the program loads itself for OAuth (/OAUTH) and
  # dpkg-shlibdeps therefore cannot see; 7.85 for CURLOPT_PROTOCOLS_STR.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85.0)")
  # Dial-up goes through NetworkManager's nmcli.
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS network-manager)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_PACKAGE_DESCRIPTION "\
Tessiva sends one message to one SMTP server per run, for scripts and
batch jobs. Its settings come from an .INI file beside the program, from
script files and from options such as /HOST=mail /TO=a;b /ATT=f1;f2.
Attachments travel as MIME multipart/mixed with base64 parts. Every SMTP
command and reply is shown, and the exit status tells whether the message
went out. Before sending it can bring up a NetworkManager connection and
take it down afterwards. Its own texts are German.")
endif()

include(CPack)
