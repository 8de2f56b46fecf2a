# Installation (GNU layout) and the Debian package.
#   bin/pelmora, bin/pelmora-cli
#   share/pelmora/Languages, share/pelmora/help   (the program finds them from its bin folder)
#   share/applications, share/metainfo, share/icons/hicolor, share/man/man1,
#   share/bash-completion/completions, share/doc/pelmora
# The installed program keeps the user's files in the XDG user folders (src/settings/app_folders.h).

set(PELMORA_APP_ID io.github.pelmora.Pelmora)
set(pkg ${PROJECT_SOURCE_DIR}/packaging)
set(pelmora_datadir ${CMAKE_INSTALL_DATADIR}/pelmora)
set(pelmora_docdir ${CMAKE_INSTALL_DATADIR}/doc/pelmora)
find_program(GZIP_PROGRAM gzip REQUIRED)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS pelmora-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(TARGET pelmora)
  install(TARGETS pelmora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/Languages ${PROJECT_SOURCE_DIR}/resources/help
    DESTINATION ${pelmora_datadir})

  # The desktop entry lists the MIME types of every built-in reader, so it is made from the
  # built pelmora-cli.
  set(desktop_entry ${PROJECT_BINARY_DIR}/packaging/${PELMORA_APP_ID}.desktop)
  add_custom_command(OUTPUT ${desktop_entry}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
    COMMAND ${pkg}/make-desktop-entry.sh $<TARGET_FILE:pelmora-cli>
            ${pkg}/${PELMORA_APP_ID}.desktop.in ${desktop_entry}
    DEPENDS pelmora-cli ${pkg}/${PELMORA_APP_ID}.desktop.in ${pkg}/make-desktop-entry.sh
    COMMENT "Writing the desktop entry")
  install(FILES ${desktop_entry} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${pkg}/${PELMORA_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  set(app_page ${PROJECT_BINARY_DIR}/packaging/pelmora.1.gz)
  add_custom_command(OUTPUT ${app_page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
    COMMAND ${GZIP_PROGRAM} -9 -n -c ${pkg}/pelmora.1 > ${app_page}
    DEPENDS ${pkg}/pelmora.1)
  install(FILES ${app_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  # The icon: the drawing, and pictures of it in the usual sizes.
  set(icon_svg ${pkg}/icons/${PELMORA_APP_ID}.svg)
  install(FILES ${icon_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  find_program(RSVG_CONVERT rsvg-convert)
  set(icon_pngs)
  if(RSVG_CONVERT)
    foreach(size 16 22 24 32 48 64 128 256 512)
      set(png ${PROJECT_BINARY_DIR}/packaging/icons/${size}x${size}/${PELMORA_APP_ID}.png)
      add_custom_command(OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging/icons/${size}x${size}
        COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${icon_svg}
        DEPENDS ${icon_svg}
        COMMENT "Drawing the ${size}x${size} icon")
      list(APPEND icon_pngs ${png})
      install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
    endforeach()
  else()
    message(STATUS "rsvg-convert not found (librsvg2-bin): only the scalable icon is installed")
  endif()
  add_custom_target(pelmora_desktop_files ALL DEPENDS ${desktop_entry} ${app_page} ${icon_pngs})
endif()

# The manual page and the bash completion of pelmora-cli, where this tree has them: the page is
# made by the command line's build (help2man), the completion lives under resources/completion.
# Manual pages are installed compressed, as Debian policy asks.
install(CODE "
  file(GLOB_RECURSE pages \"${PROJECT_BINARY_DIR}/src/cli/*.1\")
  foreach(page \${pages})
    get_filename_component(name \"\${page}\" NAME)
    execute_process(COMMAND ${GZIP_PROGRAM} -9 -n -c \"\${page}\"
      OUTPUT_FILE \"${PROJECT_BINARY_DIR}/packaging/\${name}.gz\")
    file(INSTALL \"${PROJECT_BINARY_DIR}/packaging/\${name}.gz\"
      DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1\")
  endforeach()")
file(GLOB completions ${PROJECT_SOURCE_DIR}/resources/completion/*)
foreach(completion ${completions})
  get_filename_component(name ${completion} NAME_WE)
  install(FILES ${completion} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    RENAME ${name})
endforeach()

# The licence and, for the Debian package, the copyright file and the changelog.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${pelmora_docdir})

# ---------------------------------------------------------------------------------------------
# cpack -G DEB in the build folder (or scripts/package.sh) makes pelmora_VERSION_ARCH.deb.
set(CPACK_PACKAGE_NAME pelmora)
set(CPACK_PACKAGE_VENDOR "The Pelmora developers")
set(CPACK_PACKAGE_CONTACT "The Pelmora developers <developers@pelmora.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "batch image converter (desktop app and command line)")
set(CPACK_PACKAGE_DESCRIPTION
  "Pelmora converts many pictures in one run: whole files or chosen pages, to\n\
one of fifteen output formats (BMP, JPEG, PNG, GIF, TIFF, PCX, TGA, PSD,\n\
JPEG 2000, DCX, WBMP, PDF, PostScript, ICO) or each source's own, with colour\n\
depth, quality, resolution, resizing, rotation, brightness, contrast and a\n\
watermark. It reads camera raw files, HEIF, AVIF and WebP too.\n\
The package holds the Qt desktop application (pelmora) and its command-line\n\
twin (pelmora-cli).")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://github.com/pelmora/pelmora")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Added to the libraries found by dpkg-shlibdeps: Qt loads its display plugins (X11, Wayland)
# at run time, so no linked library names them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# Other image types are read through ImageMagick's library when it is there (loaded at run
# time, so it is no hard dependency); the Chinese texts want a CJK font, and Qt's own texts
# (file dialogs, message box buttons) its translations, loaded when they are there.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "libmagickwand-6.q16-6 | libmagickwand-6.q16hdri-6, fonts-noto-cjk, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "imagemagick")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Debian wants the copyright file and a compressed changelog in the package's doc folder.
set(changelog_gz ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
  COMMAND ${GZIP_PROGRAM} -9 -n -c ${pkg}/debian/changelog > ${changelog_gz}
  DEPENDS ${pkg}/debian/changelog)
add_custom_target(pelmora_changelog ALL DEPENDS ${changelog_gz})
install(FILES ${pkg}/debian/copyright ${changelog_gz} DESTINATION ${pelmora_docdir})
include(CPack)
