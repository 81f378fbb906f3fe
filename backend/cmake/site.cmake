# The product's web site, whose pages (beta programme, reviews, contact form) the application opens
# in the browser. A build setting, so test and staging builds can point elsewhere.
# The default is the interface's package.json "homepage" (the interface names the site too), unless
# the environment sets ZEMBROL_SITE_URL for both builds.
if(DEFINED ENV{ZEMBROL_SITE_URL})
  set(site_default "$ENV{ZEMBROL_SITE_URL}")
else()
  file(READ ${CMAKE_SOURCE_DIR}/../package.json package_json)
  string(JSON site_default GET "${package_json}" homepage)
endif()
set(ZEMBROL_SITE_URL "${site_default}" CACHE STRING "Root address of the product's web site (https)")
if(NOT ZEMBROL_SITE_URL MATCHES "^https://[^/?#]+/?$")
  message(FATAL_ERROR "ZEMBROL_SITE_URL must be https:// followed by a host name, got \"${ZEMBROL_SITE_URL}\"")
endif()
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/app/commands_history.cpp ${CMAKE_SOURCE_DIR}/tests/core/history_open_test.cpp
  APPEND PROPERTY
  COMPILE_DEFINITIONS "ZEMBROL_SITE_URL=\"${ZEMBROL_SITE_URL}\"")
