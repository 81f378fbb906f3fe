# libsecret (Secret Service client) for the credential store, and GIO (which it is built on) for
# the few session-bus calls of the platform layer.
pkg_check_modules(ZEMBROL_SECRET REQUIRED IMPORTED_TARGET libsecret-1 gio-2.0)
list(APPEND ZEMBROL_EXTRA_LIBS PkgConfig::ZEMBROL_SECRET)
