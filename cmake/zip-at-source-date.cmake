# Run by cpack once it has made the Windows zip (CPACK_POST_BUILD_SCRIPTS):
# Debian's strip-nondeterminism takes out what the build left in it, the
# builder's uid, gid and clock and the folder's order, giving every member
# the source date and fixed modes and sorting them by name. The source date
# is the newest entry of debian/changelog, as dpkg-parsechangelog reads it;
# a SOURCE_DATE_EPOCH that the builder sets wins.
cmake_minimum_required(VERSION 3.25)
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(epoch STREQUAL "")
    execute_process(COMMAND dpkg-parsechangelog -l ${CPACK_ZEQ_SOURCE_DIR}/debian/changelog
                            -STimestamp
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "dpkg-parsechangelog (package dpkg-dev) cannot read debian/changelog")
    endif()
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    execute_process(COMMAND strip-nondeterminism --type zip --timestamp ${epoch} ${package}
                    RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "strip-nondeterminism (package strip-nondeterminism) failed on ${package}")
    endif()
endforeach()
