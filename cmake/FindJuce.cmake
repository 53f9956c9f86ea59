# Locates JUCE 8, in this order: a source tree named by QTP_JUCE_DIR, an
# installed JUCE 8 CMake package, or the tree that scripts/fetch-juce.sh
# unpacks into .deps/juce.
set(QTP_JUCE_DIR "" CACHE PATH "A JUCE 8 source tree to build against")

if(QTP_JUCE_DIR)
    add_subdirectory("${QTP_JUCE_DIR}" "${CMAKE_BINARY_DIR}/juce" EXCLUDE_FROM_ALL)
else()
    find_package(JUCE 8 CONFIG QUIET)
    if(JUCE_FOUND)
        message(STATUS "Using the installed JUCE ${JUCE_VERSION}")
    elseif(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/.deps/juce/CMakeLists.txt")
        add_subdirectory("${CMAKE_CURRENT_SOURCE_DIR}/.deps/juce" "${CMAKE_BINARY_DIR}/juce" EXCLUDE_FROM_ALL)
    else()
        message(FATAL_ERROR "No JUCE 8 found: run scripts/setup.sh, or set QTP_JUCE_DIR to a JUCE 8 source tree")
    endif()
endif()
