# The tests of what is shipped: the packages, the install, the manual page
# and what the loader maps, for the build at hand: zeq.exe and its zip, a
# cross-built zeq and its package, or the native zeq with its .deb.
if(ZEQ_WINDOWS_EXE)
    find_program(MINGW_OBJDUMP x86_64-w64-mingw32-objdump REQUIRED)
    add_test(NAME Windows.NeedsOnlyTheSystemsDlls
        COMMAND sh ${scripts}/windows-dlls ${MINGW_OBJDUMP} ${ZEQ_WINDOWS_EXE})
    add_test(NAME Windows.StartsNoProcess
        COMMAND sh ${scripts}/starts-no-process objdump ${MINGW_OBJDUMP} ${ZEQ_WINDOWS_EXE})
    add_test(NAME Windows.ShippedStripped
        COMMAND sh ${scripts}/windows-shipped ${MINGW_OBJDUMP} ${ZEQ_WINDOWS_EXE})
    get_filename_component(windows_build_dir ${ZEQ_WINDOWS_EXE} DIRECTORY)
    add_test(NAME Windows.ZipHoldsTheToolAndTheReadme
        COMMAND sh ${scripts}/windows-zip ${CMAKE_COMMAND} ${windows_build_dir}/package)
elseif(ZEQ_CROSS_TRIPLE)
    # The binary is of its architecture, and so is its package.
    add_test(NAME Cross.BinaryAndPackageOfTheTarget
        COMMAND sh ${scripts}/target-package ${zeq_target_binary} ${ZEQ_CROSS_TRIPLE}
                ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/package)
    set_tests_properties(Cross.BinaryAndPackageOfTheTarget PROPERTIES SKIP_RETURN_CODE 77)
else()
    # The version that the changelog, the manual page, the copyright file and the
    # README state by hand is the build's.
    add_test(NAME Version.EveryPlaceSaysTheBuildsVersion
        COMMAND sh ${scripts}/version-agrees ${PROJECT_VERSION} ${PROJECT_SOURCE_DIR}
                ${PROJECT_BINARY_DIR}/zeq.1)

    # What the loader maps for zeq: the C library alone. A sanitizer's build
    # brings its own run-time libraries.
    set(libc_alone 1)
    if(CMAKE_CXX_FLAGS MATCHES "-fsanitize")
        set(libc_alone 0)
        add_test(NAME Linking.NeedsOnlyTheCLibrary
            COMMAND sh ${scripts}/skipped "a sanitizer build links its own run-time libraries")
    else()
        add_test(NAME Linking.NeedsOnlyTheCLibrary
            COMMAND sh ${scripts}/needs-only-libc ${CMAKE_READELF} $<TARGET_FILE:zeq>)
    endif()
    set_tests_properties(Linking.NeedsOnlyTheCLibrary PROPERTIES SKIP_RETURN_CODE 77)
    add_test(NAME Linking.StartsNoProcess
        COMMAND sh ${scripts}/starts-no-process readelf ${CMAKE_READELF} $<TARGET_FILE:zeq>)

    # Installing into a scratch DESTDIR, the Debian package and the manual.
    add_test(NAME Install.IntoDestdirAndRun
        COMMAND sh ${scripts}/install-destdir ${CMAKE_COMMAND} ${PROJECT_BINARY_DIR}
                ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/install-root)
    add_test(NAME Install.DebianPackage
        COMMAND sh ${scripts}/debian-package ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/package
                "" ${libc_alone})
    add_test(NAME Manual.RendersWithoutWarnings
        COMMAND sh ${scripts}/manual-renders ${PROJECT_SOURCE_DIR}/docs/zeq.1)
    set_tests_properties(Install.DebianPackage Manual.RendersWithoutWarnings
        PROPERTIES SKIP_RETURN_CODE 77)
endif()
