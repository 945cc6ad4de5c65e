# The compiler and linker flags Debian builds its packages with, hardening
# included (fortify, stack protector, relro, bindnow), as dpkg-buildflags
# gives them; for the .deb. Included before any target is defined.
option(KISSMENU_DEBIAN_BUILDFLAGS "Build with dpkg-buildflags' flags, all hardening on" OFF)
if(KISSMENU_DEBIAN_BUILDFLAGS)
  find_program(DPKG_BUILDFLAGS_PROGRAM dpkg-buildflags)
  if(NOT DPKG_BUILDFLAGS_PROGRAM)
    message(FATAL_ERROR "KISSMENU_DEBIAN_BUILDFLAGS needs dpkg-buildflags (package dpkg-dev)")
  endif()
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    # Run in the source tree, whose path the prefix map then takes out of
    # the debugging information.
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${DPKG_BUILDFLAGS_PROGRAM} --get ${kind}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
    endif()
    separate_arguments(debian_${kind} UNIX_COMMAND "${flags}")
  endforeach()
  message(STATUS "Debian's build flags: ${debian_CPPFLAGS} ${debian_CXXFLAGS} ${debian_LDFLAGS}")
  add_compile_options(${debian_CPPFLAGS} ${debian_CXXFLAGS})
  add_link_options(${debian_LDFLAGS})
endif()
