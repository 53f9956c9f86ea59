# The address of the client page that the window loads. There are three kinds
# of build, so that an installed application never loads a page meant for
# development:
# - a development build (QTP_DEVELOPMENT_BUILD=ON, as scripts/build.sh makes
#   for scripts/run.sh and the tests) loads the reference page that those serve
#   on the loopback address, and refuses to be installed or packaged;
# - the offline release (QTP_OFFLINE_BUILD=ON, scripts/install.sh --offline,
#   scripts/package.sh --offline) loads the page it carries, from the web
#   view's resource address, and needs no network at all;
# - any other build (scripts/install.sh, scripts/package.sh, a plain
#   `cmake -S . -B ...`) loads the product's page.
# QTP_CLIENT_URL names another address for the first and the last kind.
set(QTP_PRODUCT_CLIENT_URL "https://app.quorvel.example/client")
set(QTP_DEVELOPMENT_CLIENT_URL "http://127.0.0.1:8517/client")
# The web view's resource address, whose root the installed page answers.
set(QTP_OFFLINE_CLIENT_URL "juce://juce.backend/")
option(QTP_OFFLINE_BUILD "The offline release: the window loads the page the app carries" OFF)
set(QTP_CLIENT_URL "" CACHE STRING
    "Address of the client page that the window loads (empty: the product's page, or in a development build the loopback reference page)")

if(QTP_OFFLINE_BUILD)
    if(QTP_DEVELOPMENT_BUILD)
        message(FATAL_ERROR "QTP_OFFLINE_BUILD is a release kind: it cannot be a development build too")
    endif()
    if(NOT QTP_CLIENT_URL STREQUAL "" AND NOT QTP_CLIENT_URL STREQUAL QTP_OFFLINE_CLIENT_URL)
        message(FATAL_ERROR "The offline release loads the page it carries; QTP_CLIENT_URL cannot name another")
    endif()
    set(QTP_CLIENT_URL "${QTP_OFFLINE_CLIENT_URL}")
    message(STATUS "Offline release: the window loads the page it carries, ${QTP_CLIENT_URL}")
elseif(QTP_CLIENT_URL STREQUAL "")
    if(QTP_DEVELOPMENT_BUILD)
        set(QTP_CLIENT_URL "${QTP_DEVELOPMENT_CLIENT_URL}")
    else()
        set(QTP_CLIENT_URL "${QTP_PRODUCT_CLIENT_URL}")
    endif()
endif()
if(QTP_DEVELOPMENT_BUILD)
    message(STATUS "Development build: the window loads ${QTP_CLIENT_URL}; installing and packaging are refused")
elseif(NOT QTP_OFFLINE_BUILD)
    message(STATUS "The window loads ${QTP_CLIENT_URL}")
endif()

if(NOT QTP_CLIENT_URL MATCHES "^[A-Za-z][A-Za-z0-9+.-]*://[^/?#]+")
    message(FATAL_ERROR "QTP_CLIENT_URL must be an absolute URL, got '${QTP_CLIENT_URL}'")
endif()
if(QTP_CLIENT_URL MATCHES "[\"\\\\]")
    message(FATAL_ERROR "QTP_CLIENT_URL must not hold quotes or backslashes")
endif()
if(NOT QTP_CLIENT_URL MATCHES "^https://" AND NOT QTP_DEVELOPMENT_BUILD AND NOT QTP_OFFLINE_BUILD)
    message(WARNING "QTP_CLIENT_URL '${QTP_CLIENT_URL}' is not HTTPS: a release build should load its page over HTTPS")
endif()
