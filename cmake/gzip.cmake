# Compresses a file as Debian compresses manual pages and changelogs: gzip at
# its best, with no name or time inside, so every build gives the same bytes.
#   cmake -DGZIP=... -DINPUT=FILE -DOUTPUT=FILE.gz -P gzip.cmake
execute_process(COMMAND ${GZIP} -9n -c ${INPUT} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    file(REMOVE ${OUTPUT})
    message(FATAL_ERROR "gzip could not compress ${INPUT}")
endif()
