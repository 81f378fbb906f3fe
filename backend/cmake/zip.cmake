# ZIP archives: our own writer over zlib (raw DEFLATE, also for the compression estimate), and
# libzip as the independent reader that verifies each archive. libzip comes through pkg-config:
# its CMake config file in Debian 12 asks for tools that the -dev package does not install.
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
list(APPEND ZEMBROL_EXTRA_LIBS PkgConfig::ZLIB PkgConfig::LIBZIP)
