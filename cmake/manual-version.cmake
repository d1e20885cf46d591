# Gives the manual page the version of the build: the fourth field of its
# .TH line, "ZEQ VERSION", is what project(VERSION) says, whatever the page
# in docs/ says there.
#   cmake -DINPUT=docs/zeq.1 -DOUTPUT=zeq.1 -DVERSION=X.YZ -P manual-version.cmake
file(READ ${INPUT} page)
string(REGEX REPLACE "^(\\.TH ZEQ 1 \"[^\"]*\" )\"ZEQ [^\"]*\"" "\\1\"ZEQ ${VERSION}\"" versioned
       "${page}")
if(versioned STREQUAL page AND NOT page MATCHES "^\\.TH ZEQ 1 \"[^\"]*\" \"ZEQ ${VERSION}\"")
    message(FATAL_ERROR "${INPUT}: its first line is no .TH ZEQ 1 \"DATE\" \"ZEQ VERSION\"")
endif()
file(WRITE ${OUTPUT} "${versioned}")
