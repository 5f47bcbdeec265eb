# Install layout and the Debian package. Included last from the top-level CMakeLists.txt, so the
# targets it installs exist already.
#
#   bin/pagewren                                         the program (RUNPATH $ORIGIN/../lib/pagewren)
#   lib/pagewren/libleafpress.so.N                       the PDF library, private to the program
#   lib/pagewren/pagewren-ocr                            the text recognition helper
#   share/applications/com.tallowmere.Pagewren.desktop
#   share/metainfo/com.tallowmere.Pagewren.metainfo.xml
#   share/icons/hicolor/{scalable,NxN}/apps/com.tallowmere.Pagewren.{svg,png}
#   share/pagewren/manual.html                           found as <AppDir>/../share/pagewren/
#   share/man/man1/pagewren.1.gz, share/doc/pagewren/{copyright,changelog.gz}
if(PW_FUZZ)
    return()
endif()

# The one application id: desktop file, metainfo, icon name and the program's desktop file name.
set(PW_APP_ID com.tallowmere.Pagewren)
set(PW_PRIVATE_LIBDIR lib/pagewren)
set(PW_PACKAGE_MAINTAINER "Tallowmere <pagewren@tallowmere.com>"
    CACHE STRING "Maintainer field of the Debian package")

set(_pw_res ${PROJECT_SOURCE_DIR}/resources)
set(_pw_gen ${PROJECT_BINARY_DIR}/install-files)

# The program and its private library.
install(TARGETS leafpress LIBRARY DESTINATION ${PW_PRIVATE_LIBDIR} NAMELINK_SKIP)
# Debian's hardening: a read-only GOT once the program has started.
target_link_options(leafpress PRIVATE -Wl,-z,relro,-z,now)
if(TARGET pagewren-ocr)
    install(TARGETS pagewren-ocr RUNTIME DESTINATION ${PW_PRIVATE_LIBDIR})
    target_link_options(pagewren-ocr PRIVATE -Wl,-z,relro,-z,now)
endif()
if(TARGET pagewren)
    set_target_properties(pagewren PROPERTIES INSTALL_RPATH "$ORIGIN/../${PW_PRIVATE_LIBDIR}")
    install(TARGETS pagewren RUNTIME DESTINATION bin)
    target_link_options(pagewren PRIVATE -Wl,-z,relro,-z,now)

    # In the build tree the program finds its manual beside itself.
    get_target_property(_pw_app_dir pagewren RUNTIME_OUTPUT_DIRECTORY)
    if(NOT _pw_app_dir)
        get_target_property(_pw_app_dir pagewren BINARY_DIR)
    endif()
    add_custom_command(OUTPUT ${_pw_app_dir}/manual.html
        COMMAND ${CMAKE_COMMAND} -E copy ${_pw_res}/help/manual.html ${_pw_app_dir}/manual.html
        DEPENDS ${_pw_res}/help/manual.html VERBATIM)
    add_custom_target(pw_manual ALL DEPENDS ${_pw_app_dir}/manual.html)
    add_dependencies(pagewren pw_manual)
endif()
install(FILES ${_pw_res}/help/manual.html DESTINATION share/pagewren)

# Desktop integration.
install(FILES ${_pw_res}/desktop/${PW_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${_pw_res}/desktop/${PW_APP_ID}.metainfo.xml DESTINATION share/metainfo)

# Icons: the SVG, and PNGs rendered from it at build time for desktops that want bitmaps.
find_package(Qt6 6.4 REQUIRED COMPONENTS Svg)
add_subdirectory(${PROJECT_SOURCE_DIR}/tools/svg2png ${PROJECT_BINARY_DIR}/tools/svg2png)
set(PW_ICON_SIZES 16 22 24 32 48 64 128 256)
set(_pw_icon_svg ${_pw_res}/icons/pagewren.svg)
set(_pw_pngs)
foreach(size IN LISTS PW_ICON_SIZES)
    set(_dir ${_pw_gen}/icons/hicolor/${size}x${size}/apps)
    add_custom_command(OUTPUT ${_dir}/${PW_APP_ID}.png
        COMMAND ${CMAKE_COMMAND} -E make_directory ${_dir}
        COMMAND pw_svg2png ${_pw_icon_svg} ${_dir}/${PW_APP_ID}.png ${size}
        DEPENDS pw_svg2png ${_pw_icon_svg} VERBATIM)
    list(APPEND _pw_pngs ${_dir}/${PW_APP_ID}.png)
endforeach()
install(FILES ${_pw_icon_svg} DESTINATION share/icons/hicolor/scalable/apps RENAME ${PW_APP_ID}.svg)
install(DIRECTORY ${_pw_gen}/icons/hicolor DESTINATION share/icons)

# Manual page and the Debian documents (compressed without time stamps, as Debian wants).
configure_file(${_pw_res}/debian/changelog.in ${_pw_gen}/changelog @ONLY)
set(_pw_gz)
foreach(pair "${_pw_res}/man/pagewren.1|pagewren.1.gz" "${_pw_gen}/changelog|changelog.gz")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 _in)
    list(GET pair 1 _out)
    add_custom_command(OUTPUT ${_pw_gen}/${_out}
        COMMAND sh -c "gzip -9n < \"$0\" > \"$1\"" ${_in} ${_pw_gen}/${_out}
        DEPENDS ${_in} VERBATIM)
    list(APPEND _pw_gz ${_pw_gen}/${_out})
endforeach()
add_custom_target(pw_install_files ALL DEPENDS ${_pw_pngs} ${_pw_gz})
install(FILES ${_pw_gen}/pagewren.1.gz DESTINATION share/man/man1)
install(FILES ${_pw_res}/debian/copyright ${_pw_gen}/changelog.gz DESTINATION share/doc/pagewren)
install(FILES ${_pw_res}/debian/lintian-overrides DESTINATION share/lintian/overrides RENAME pagewren)

# The Debian package: `make package`, or `cpack -G DEB` in the build folder.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pagewren)
set(CPACK_PACKAGE_VENDOR Tallowmere)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "scan paper pages into PDF files from the tray")
set(CPACK_PACKAGE_CONTACT "${PW_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PW_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://www.tallowmere.com/pagewren/)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Pagewren is a small tray utility that turns paper into PDF files. Open a
job, scan as many pages as you like from a flatbed or a document feeder,
and close the job: the pages become one PDF at 300 dpi on your desktop,
and the file manager shows it.
Scanners are reached through SANE; network scanners need sane-airscan.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# qt6-wayland: a Wayland program of its own on Wayland desktops, rather than through Xwayland.
# English text recognition works from the start; other languages are tesseract-ocr-* packages.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "sane-airscan, sane-utils, qt6-wayland, tesseract-ocr-eng")
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/PagewrenDebFinish.cmake)
include(CPack)

if(PW_BUILD_TESTS)
    add_subdirectory(${PROJECT_SOURCE_DIR}/tests/install ${PROJECT_BINARY_DIR}/tests/install)
endif()
