# Installation: an executable name without spaces, the fallback page in the
# data folder (where QTP_ASSETS_DIR points by default), a desktop entry and an
# icon for the application menu. CPack turns the same into a .deb.

# A development build loads a page that only scripts/run.sh and the tests
# serve, so an installed copy would show a connection error for ever. Both
# `cmake --install` and CPack run this first. The package test alone sets
# QTP_INSTALL_DEVELOPMENT_BUILD=1, to try the packaging with that page.
if(QTP_DEVELOPMENT_BUILD)
    install(CODE "
        if(NOT \"\$ENV{QTP_INSTALL_DEVELOPMENT_BUILD}\" STREQUAL \"1\")
            message(FATAL_ERROR \"${CMAKE_BINARY_DIR} is a development build: its window loads \"
                \"${QTP_CLIENT_URL}, which only scripts/run.sh and the tests serve. \"
                \"Install the application with: bash scripts/install.sh [--prefix DIR] \"
                \"(or make the .deb with: bash scripts/package.sh).\")
        endif()")
endif()

install(PROGRAMS "$<TARGET_FILE:QuorvelTranscriptionPlugin_Standalone>"
    DESTINATION ${CMAKE_INSTALL_BINDIR}
    RENAME ${QTP_PACKAGE_NAME})
install(FILES "${QTP_OFFLINE_PAGE}"
    DESTINATION ${CMAKE_INSTALL_DATADIR}/${QTP_PACKAGE_NAME}/Assets)
install(FILES packaging/${QTP_PACKAGE_NAME}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES packaging/${QTP_PACKAGE_NAME}.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The plugins go where hosts look for them: <prefix>/lib/vst3 and <prefix>/lib/lv2
# (not the multiarch library folder), /usr/lib/vst3 and /usr/lib/lv2 in the .deb.
foreach(format VST3 LV2)
    get_target_property(bundle QuorvelTranscriptionPlugin_${format} JUCE_PLUGIN_ARTEFACT_FILE)
    string(TOLOWER ${format} folder)
    install(DIRECTORY "${bundle}" DESTINATION lib/${folder} USE_SOURCE_PERMISSIONS)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${QTP_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "Quorvel")
set(CPACK_PACKAGE_CONTACT "Quorvel <support@quorvel.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Records audio for transcription and drags MIDI results into a DAW")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# JUCE opens these at run time, so the linked-library scan cannot see them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libwebkit2gtk-4.1-0, libgtk-3-0, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libjack-jackd2-0 | libjack0")
include(CPack)

# What an installation holds, checked by ctest in the build itself: a release
# build installs and packages an application that loads the product's page, or
# the address named for it; a development build refuses both.
find_package(Python3 QUIET COMPONENTS Interpreter)
if(Python3_FOUND)
    enable_testing()
    set(QTP_INSTALL_TEST ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/install_test.py
        --build-dir ${CMAKE_BINARY_DIR} "--named-url=$CACHE{QTP_CLIENT_URL}"
        --product-url ${QTP_PRODUCT_CLIENT_URL} --development-url ${QTP_DEVELOPMENT_CLIENT_URL})
    if(QTP_DEVELOPMENT_BUILD)
        add_test(NAME install.development_build_refused COMMAND ${QTP_INSTALL_TEST} --development)
        set_tests_properties(install.development_build_refused PROPERTIES LABELS install TIMEOUT 120)
    else()
        add_test(NAME install.client_address COMMAND ${QTP_INSTALL_TEST})
        set_tests_properties(install.client_address PROPERTIES LABELS install TIMEOUT 600)
    endif()
endif()
