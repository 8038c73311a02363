# `cpack -G DEB` in a build tree: a Debian package of what dist/ installs,
# its library dependencies found by dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME simpatch)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "${SIMPATCH_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# An updater of games, not a game itself.
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Every child program runs in a bubblewrap sandbox (the library
# dependencies come from dpkg-shlibdeps and join these); DOS patch tools on
# real update disks run through DOSBox.
set(CPACK_DEBIAN_PACKAGE_DEPENDS bubblewrap)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS dosbox)
# The synopsis is the project's description; this is the text below it.
set(CPACK_PACKAGE_DESCRIPTION "simpatch is the full-screen updater of an installation of the flight
simulators Veltra 3.0 and Korvix, written as the DOS program it was and run
on a small emulated PC; sqclear deletes their squadron and scratch data.
The package holds a demo update: /usr/share/simpatch/demo/demo.sh.")
include(CPack)
