# Run by CPack after it built the .deb (CPACK_POST_BUILD_SCRIPTS); finishes the package the way
# Debian's own tools would:
# - CPack adds postinst and postrm scripts that call ldconfig whenever a library lies under
#   /usr/lib, even in a private folder that ldconfig never reads (and Debian runs ldconfig through
#   a trigger anyway): the package needs no maintainer scripts at all;
# - its strip keeps the .comment and .note sections, which dh_strip removes.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    if(NOT deb MATCHES "\\.deb$")
        continue()
    endif()
    set(tree "${deb}.tree")
    file(REMOVE_RECURSE "${tree}")
    execute_process(COMMAND dpkg-deb -R "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE "${tree}/DEBIAN/postinst" "${tree}/DEBIAN/postrm")

    file(GLOB_RECURSE elves "${tree}/usr/bin/*" "${tree}/usr/lib/*.so.*")
    foreach(elf IN LISTS elves)
        if(NOT IS_SYMLINK "${elf}")
            execute_process(COMMAND objcopy --remove-section=.comment --remove-section=.note "${elf}"
                            COMMAND_ERROR_IS_FATAL ANY)
        endif()
    endforeach()
    # The checksums of the changed files.
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${tree}" "${tree}/usr/*")
    list(SORT files)
    set(sums "")
    foreach(f IN LISTS files)
        if(NOT IS_SYMLINK "${tree}/${f}")
            file(MD5 "${tree}/${f}" sum)
            string(APPEND sums "${sum}  ${f}\n")
        endif()
    endforeach()
    file(WRITE "${tree}/DEBIAN/md5sums" "${sums}")
    file(CHMOD "${tree}/DEBIAN/md5sums" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

    execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -b "${tree}" "${deb}"
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE "${tree}")
endforeach()
