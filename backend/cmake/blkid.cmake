# libblkid: volume labels read from the device itself where udev keeps no /dev/disk/by-label.
pkg_check_modules(ZEMBROL_BLKID REQUIRED IMPORTED_TARGET blkid)
list(APPEND ZEMBROL_EXTRA_LIBS PkgConfig::ZEMBROL_BLKID)
