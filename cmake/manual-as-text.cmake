# Renders the manual page as plain text with CR LF line ends, for the Windows
# zip, where there is no man to read docs/zeq.1 with.
#   cmake -DGROFF=... -DMANUAL=docs/zeq.1 -DOUTPUT=zeq.txt -P manual-as-text.cmake
execute_process(COMMAND ${GROFF} -man -Tascii -P-cbu ${MANUAL}
    OUTPUT_VARIABLE text RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR text STREQUAL "")
    message(FATAL_ERROR "groff could not render ${MANUAL}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
