# Builds web/ (node web/build.mjs): the served client page in web/dist and the
# installed page in web/dist-offline. Rebuilt when a page source changes.
find_program(QTP_NODE NAMES node nodejs REQUIRED)
set(QTP_WEB_DIR "${CMAKE_CURRENT_SOURCE_DIR}/web")
set(QTP_OFFLINE_PAGE "${QTP_WEB_DIR}/dist-offline/webviewplugin-gui-fallback.html")
if(NOT EXISTS "${QTP_WEB_DIR}/node_modules/.package-lock.json")
    message(FATAL_ERROR "web/node_modules is missing: run bash scripts/setup.sh (it installs the page's npm packages)")
endif()
file(GLOB_RECURSE QTP_WEB_SOURCES CONFIGURE_DEPENDS
    "${QTP_WEB_DIR}/src/*.js" "${QTP_WEB_DIR}/bundling/*.mjs")
add_custom_command(OUTPUT "${QTP_OFFLINE_PAGE}" "${QTP_WEB_DIR}/dist/index.html"
    COMMAND "${QTP_NODE}" build.mjs
    WORKING_DIRECTORY "${QTP_WEB_DIR}"
    DEPENDS ${QTP_WEB_SOURCES} "${QTP_WEB_DIR}/index.html" "${QTP_WEB_DIR}/style.css"
            "${QTP_WEB_DIR}/build.mjs" "${QTP_WEB_DIR}/package-lock.json"
    COMMENT "Building the client page and the installed page (web/)"
    VERBATIM)
add_custom_target(QuorvelTranscriptionPlugin_WebPages ALL DEPENDS "${QTP_OFFLINE_PAGE}")
