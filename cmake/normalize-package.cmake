# Run by cpack once it has made a package (CPACK_POST_BUILD_SCRIPTS): makes
# the package again from its own contents with nothing in it that depends on
# who built it, where or how. What cpack alone would let through:
#   .deb  the ar members' modes follow the builder's umask, a umask of 077
#         makes every folder 0700, and Installed-Size counts the folders'
#         size on disk, which differs between file systems;
#   .zip  each member holds the builder's uid and gid, its time as local
#         time, and the members come in the order the folder lists them.
# Both get fixed modes (folders and zeq 0755, every other file 0644), owner
# root or none, members sorted by name and every time the source date.
cmake_minimum_required(VERSION 3.25)

set(epoch $ENV{SOURCE_DATE_EPOCH})
if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "normalize-package: SOURCE_DATE_EPOCH is not set")
endif()

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed)
    if(failed)
        string(REPLACE ";" " " shown "${ARGN}")
        message(FATAL_ERROR "normalize-package: failed: ${shown}")
    endif()
endfunction()

# Every folder and file under tree, the tree's own folder too, given its
# fixed mode; program_pattern matches the files that are programs. Sets
# sorted_files to the files, sorted by name, and size_kib to what
# Debian's dpkg-gencontrol counts as the installed size: each file in whole
# KiB rounded up, each folder as 1, so that it is the same on any file system.
function(fix_modes tree program_pattern)
    file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE ${tree} ${tree}/*)
    list(SORT entries)
    file(CHMOD ${tree} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
         GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set(files)
    set(kib 0)
    foreach(entry IN LISTS entries)
        set(path ${tree}/${entry})
        if(IS_SYMLINK ${path})
            message(FATAL_ERROR "normalize-package: no package here holds a link: ${entry}")
        elseif(IS_DIRECTORY ${path})
            file(CHMOD ${path} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                 GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
            if(NOT entry MATCHES "^DEBIAN")
                math(EXPR kib "${kib} + 1")
            endif()
        else()
            list(APPEND files ${entry})
            if(entry MATCHES "${program_pattern}")
                file(CHMOD ${path} FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                     GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
            else()
                file(CHMOD ${path} FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
            endif()
            if(NOT entry MATCHES "^DEBIAN/")
                file(SIZE ${path} bytes)
                math(EXPR kib "${kib} + (${bytes} + 1023) / 1024")
            endif()
        endif()
    endforeach()
    set(sorted_files ${files} PARENT_SCOPE)
    set(size_kib ${kib} PARENT_SCOPE)
endfunction()

function(normalize_deb deb)
    find_program(DPKG_DEB dpkg-deb REQUIRED)
    set(tree ${deb}.tree)
    file(REMOVE_RECURSE ${tree})
    run(${DPKG_DEB} --raw-extract ${deb} ${tree})
    fix_modes(${tree} "^usr/bin/")
    file(READ ${tree}/DEBIAN/control control)
    string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${size_kib}\n" control
           "${control}")
    file(WRITE ${tree}/DEBIAN/control "${control}")
    # dpkg-deb gives every member owner root, mode as on disk and a time no
    # later than SOURCE_DATE_EPOCH, sorts them, and gives the ar members
    # fixed modes; gzip, since xz's output may change with its threads.
    file(REMOVE ${deb})
    run(${DPKG_DEB} --root-owner-group -Zgzip -z9 --build ${tree} ${deb})
    file(REMOVE_RECURSE ${tree})
endfunction()

function(normalize_zip zip)
    find_program(ZIP zip)
    if(NOT ZIP)
        message(FATAL_ERROR "normalize-package: the zip program is needed (Debian: zip)")
    endif()
    set(tree ${zip}.tree)
    file(REMOVE_RECURSE ${tree})
    file(MAKE_DIRECTORY ${tree})
    run(${CMAKE_COMMAND} -E chdir ${tree} ${CMAKE_COMMAND} -E tar xf ${zip})
    fix_modes(${tree} "\\.exe$")
    foreach(file IN LISTS sorted_files)
        run(touch -d @${epoch} ${tree}/${file})
    endforeach()
    # -X leaves out the uid, gid and extra times; -D the folders' own
    # members; the time of each member is a DOS time, in local time.
    file(REMOVE ${zip})
    run(${CMAKE_COMMAND} -E chdir ${tree} ${CMAKE_COMMAND} -E env TZ=UTC0
        ${ZIP} -X -D -9 -q ${zip} ${sorted_files})
    file(REMOVE_RECURSE ${tree})
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(package MATCHES "\\.deb$")
        normalize_deb(${package})
    elseif(package MATCHES "\\.zip$")
        normalize_zip(${package})
    else()
        message(FATAL_ERROR "normalize-package: no rule for ${package}")
    endif()
endforeach()
