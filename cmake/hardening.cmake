# The hardening of a Debian package, asked of dpkg-buildflags (package
# dpkg-dev) with hardening=+all for the architecture being built, so that
# every hardened build of zeq (the release and packaging presets, the
# cross-built zeq) has exactly what the Debian package has: that build gets
# the same flags from debhelper, and no list is kept here. Only what
# hardening adds is taken, the flags that hardening=-all leaves out: the
# optimization and the path mapping stay CMake's. A packager's own CXXFLAGS
# and LDFLAGS still come first and are kept.
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT DPKG_BUILDFLAGS)
    message(FATAL_ERROR "A hardened build takes Debian's hardening flags from dpkg-buildflags "
                        "(package dpkg-dev); install it, or configure with -DZEQ_HARDENED=OFF")
endif()
set(host_arch_setting "")
if(CMAKE_CROSSCOMPILING AND ZEQ_CROSS_TRIPLE)
    execute_process(COMMAND dpkg-architecture -t${ZEQ_CROSS_TRIPLE} -qDEB_HOST_ARCH
                    OUTPUT_VARIABLE host_arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                    RESULT_VARIABLE failed)
    if(failed OR host_arch STREQUAL "")
        message(FATAL_ERROR "dpkg-architecture knows no Debian architecture for ${ZEQ_CROSS_TRIPLE}")
    endif()
    set(host_arch_setting DEB_HOST_ARCH=${host_arch})
endif()

# The flags of one of dpkg-buildflags' variables that hardening=+all adds.
function(zeq_hardening_flags variable result)
    foreach(setting +all -all)
        execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=${setting}
                                ${host_arch_setting} ${DPKG_BUILDFLAGS} --get ${variable}
                        OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
                        RESULT_VARIABLE failed)
        if(failed)
            message(FATAL_ERROR "dpkg-buildflags --get ${variable} failed")
        endif()
        separate_arguments(flags_${setting} UNIX_COMMAND "${flags}")
    endforeach()
    list(REMOVE_ITEM flags_+all ${flags_-all})
    set(${result} ${flags_+all} PARENT_SCOPE)
endfunction()

zeq_hardening_flags(CPPFLAGS hardening_cppflags)
zeq_hardening_flags(CXXFLAGS hardening_cxxflags)
zeq_hardening_flags(LDFLAGS hardening_ldflags)
# A packager's own _FORTIFY_SOURCE level wins over Debian's.
if(CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
    list(FILTER hardening_cppflags EXCLUDE REGEX "_FORTIFY_SOURCE")
endif()
add_compile_options(${hardening_cppflags} ${hardening_cxxflags})
add_link_options(${hardening_ldflags})
list(JOIN hardening_cxxflags " " shown)
message(STATUS "Debian's hardening: ${hardening_cppflags} ${shown}; linked with ${hardening_ldflags}")
