# Run by cpack once it has made the Windows zip (CPACK_POST_BUILD_SCRIPTS):
# Debian's strip-nondeterminism takes out what the build left in it, the
# builder's uid, gid and clock and the folder's order, giving every member
# the source date (packaging/source-date) and fixed modes and sorting them
# by name.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND sh ${CPACK_ZEQ_SOURCE_DIR}/packaging/source-date
                OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "packaging/source-date cannot tell the source date")
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    execute_process(COMMAND strip-nondeterminism --type zip --timestamp ${epoch} ${package}
                    RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "strip-nondeterminism (package strip-nondeterminism) failed on ${package}")
    endif()
endforeach()
