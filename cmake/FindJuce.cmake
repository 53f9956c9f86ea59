# Locates JUCE 8 with the project's patches (patches/), in this order: a
# source tree named by QTP_JUCE_DIR, the tree that scripts/setup.sh makes in
# .deps/juce, or an installed JUCE 8 CMake package. Whichever is found must
# carry every patch (cmake/juce-patch-markers.txt): the application relies on
# what they add, so an unpatched JUCE is refused, never built against.
set(QTP_JUCE_DIR "" CACHE PATH "A JUCE 8 source tree with the project's patches to build against")

set(QTP_JUCE_HOW_TO_PATCH
    "Either run scripts/setup.sh, which fetches Debian's juce 8.0.6+ds-2 source, applies the patches and puts the tree in .deps/juce (used when QTP_JUCE_DIR is empty, before any installed JUCE), "
    "or apply every file in patches/, in order, to your JUCE 8.0.6 tree with patch -p1 --fuzz=0 (they are made on Debian's juce 8.0.6+ds-2 source, Debian's own patches included) "
    "and name it with -DQTP_JUCE_DIR=/path/to/JUCE.")

# Stops with a message naming each patch whose text is missing from the
# modules folder of the JUCE that was found.
function(qtp_require_patched_juce modules_dir what)
    file(STRINGS "${CMAKE_CURRENT_SOURCE_DIR}/cmake/juce-patch-markers.txt" markers REGEX "^[0-9]")
    set(missing "")
    foreach(marker IN LISTS markers)
        string(REPLACE "\t" ";" fields "${marker}")
        list(GET fields 0 number)
        list(GET fields 1 file)
        list(GET fields 2 text)
        set(content "")
        if(EXISTS "${modules_dir}/${file}")
            file(READ "${modules_dir}/${file}" content)
        endif()
        string(FIND "${content}" "${text}" at)
        if(at EQUAL -1)
            file(GLOB patch RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/patches/${number}-*.patch")
            string(APPEND missing "\n  ${patch} (no \"${text}\" in modules/${file})")
        endif()
    endforeach()
    if(missing)
        string(JOIN "" how ${QTP_JUCE_HOW_TO_PATCH})
        message(FATAL_ERROR "${what} lacks the project's patches to JUCE, which the application needs:${missing}\n${how}")
    endif()
endfunction()

set(QTP_BUNDLED_JUCE "${CMAKE_CURRENT_SOURCE_DIR}/.deps/juce")
if(QTP_JUCE_DIR)
    if(NOT EXISTS "${QTP_JUCE_DIR}/CMakeLists.txt" OR NOT IS_DIRECTORY "${QTP_JUCE_DIR}/modules")
        message(FATAL_ERROR "QTP_JUCE_DIR (${QTP_JUCE_DIR}) is not a JUCE source tree")
    endif()
    qtp_require_patched_juce("${QTP_JUCE_DIR}/modules" "The JUCE tree in QTP_JUCE_DIR (${QTP_JUCE_DIR})")
    add_subdirectory("${QTP_JUCE_DIR}" "${CMAKE_BINARY_DIR}/juce" EXCLUDE_FROM_ALL)
elseif(EXISTS "${QTP_BUNDLED_JUCE}/CMakeLists.txt")
    qtp_require_patched_juce("${QTP_BUNDLED_JUCE}/modules" "The JUCE tree in .deps/juce")
    add_subdirectory("${QTP_BUNDLED_JUCE}" "${CMAKE_BINARY_DIR}/juce" EXCLUDE_FROM_ALL)
else()
    # No version asked of find_package: Debian's package accepts only a
    # request for its exact version, and would otherwise go unnoticed here.
    find_package(JUCE CONFIG QUIET)
    if(NOT JUCE_FOUND)
        string(JOIN "" how ${QTP_JUCE_HOW_TO_PATCH})
        message(FATAL_ERROR "No JUCE 8 with the project's patches found. ${how}")
    endif()
    if(NOT JUCE_VERSION VERSION_GREATER_EQUAL 8 OR JUCE_VERSION VERSION_GREATER_EQUAL 9)
        string(JOIN "" how ${QTP_JUCE_HOW_TO_PATCH})
        message(FATAL_ERROR "The installed JUCE ${JUCE_VERSION} (${JUCE_DIR}) is not JUCE 8. ${how}")
    endif()
    qtp_require_patched_juce("${JUCE_MODULES_DIR}" "The installed JUCE ${JUCE_VERSION} (${JUCE_DIR})")
    message(STATUS "Using the installed JUCE ${JUCE_VERSION} (${JUCE_DIR}), which carries the project's patches")
endif()
