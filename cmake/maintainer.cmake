# The package's maintainer, "Name <address>": this setting, else Debian's
# DEBFULLNAME and DEBEMAIL, else the author of the commit built.
set(SIMPATCH_MAINTAINER "" CACHE STRING "Maintainer of the Debian package: Name <address>")
set(maintainer "${SIMPATCH_MAINTAINER}")
if(maintainer STREQUAL "" AND DEFINED ENV{DEBEMAIL} AND NOT "$ENV{DEBEMAIL}" STREQUAL "")
  set(maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
endif()
if(maintainer STREQUAL "")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 "--format=%an <%ae>"
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE maintainer
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
endif()
if(maintainer STREQUAL "")
  message(STATUS "No maintainer for the Debian package: set SIMPATCH_MAINTAINER")
  set(maintainer "simpatch developers <simpatch@invalid>")
endif()
string(STRIP "${maintainer}" maintainer)
set(SIMPATCH_PACKAGE_MAINTAINER "${maintainer}")
