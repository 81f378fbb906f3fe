# The updater: the feed and the download over HTTPS (libcurl), signatures checked with libsodium.
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
list(APPEND ZEMBROL_EXTRA_LIBS PkgConfig::CURL PkgConfig::SODIUM)

# Release builds set both. Without a key the window's updater refuses to check: nothing unsigned
# can ever be installed.
set(ZEMBROL_UPDATE_PUBLIC_KEY "" CACHE STRING
  "Public key that signs updates: the minisign .pub file, or that file's text in base64")
set(ZEMBROL_UPDATE_ENDPOINT
  "https://zembrol.app/updates/latest.json?v={{current_version}}&os={{target}}&arch={{arch}}"
  CACHE STRING "Address of the update feed")
