# The hardening flags of Debian's own packages (stack protector, fortified functions, read-only
# relocations bound at start), taken from dpkg-buildflags where it is installed, so that what the
# package ships is built as Debian builds. Only optimised builds: fortified functions need the
# optimiser. Left out of the sanitizer and fuzzing builds, which instrument the code themselves.
# The flags that only serve reproducible paths and the optimisation level itself are the build
# type's business and are not taken over.

option(RX_DPKG_BUILDFLAGS "Add the hardening flags of dpkg-buildflags to optimised builds" ON)

find_program(RX_DPKG_BUILDFLAGS_PROGRAM dpkg-buildflags)
if(RX_DPKG_BUILDFLAGS AND RX_DPKG_BUILDFLAGS_PROGRAM AND NOT WIN32 AND NOT RX_SANITIZE
   AND NOT RX_FUZZ AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  function(rx_dpkg_flags variable out)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${RX_DPKG_BUILDFLAGS_PROGRAM} --get ${variable}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
    if(failed)
      set(flags "")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^(-g|-O[0-9s]?|-ffile-prefix-map=.*|-fdebug-prefix-map=.*)$")
    set(${out} ${flags} PARENT_SCOPE)
  endfunction()
  rx_dpkg_flags(CPPFLAGS rx_dpkg_cppflags)
  rx_dpkg_flags(CXXFLAGS rx_dpkg_cxxflags)
  rx_dpkg_flags(LDFLAGS rx_dpkg_ldflags)
  target_compile_options(rx_flags INTERFACE ${rx_dpkg_cppflags} ${rx_dpkg_cxxflags})
  target_link_options(rx_flags INTERFACE ${rx_dpkg_ldflags})
  message(STATUS "Hardening flags from dpkg-buildflags: ${rx_dpkg_cppflags} ${rx_dpkg_cxxflags} ${rx_dpkg_ldflags}")
endif()
