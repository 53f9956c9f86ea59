# Installation: an executable name without spaces, the fallback page in the
# data folder (where QTP_ASSETS_DIR points by default), a desktop entry and an
# icon for the application menu. CPack turns the same into a .deb.
install(PROGRAMS "$<TARGET_FILE:QuorvelTranscriptionPlugin_Standalone>"
    DESTINATION ${CMAKE_INSTALL_BINDIR}
    RENAME ${QTP_PACKAGE_NAME})
install(DIRECTORY Resources/Assets
    DESTINATION ${CMAKE_INSTALL_DATADIR}/${QTP_PACKAGE_NAME})
install(FILES packaging/${QTP_PACKAGE_NAME}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES packaging/${QTP_PACKAGE_NAME}.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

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
