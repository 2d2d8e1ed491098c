# SPDX-License-Identifier: Apache-2.0
# Fails the configure step when the version macros of a public header differ
# from PROJECT_VERSION, so a release cannot ship a header that lies.
function(norvane_check_header_version header)
  file(STRINGS ${header} defines REGEX "^#define NORVANE_VERSION_")
  set(parts MAJOR MINOR PATCH)
  set(expected ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR} ${PROJECT_VERSION_PATCH})
  foreach(part value IN ZIP_LISTS parts expected)
    if(NOT defines MATCHES "#define NORVANE_VERSION_${part} ([0-9]+)"
       OR NOT CMAKE_MATCH_1 STREQUAL value)
      message(FATAL_ERROR "${header}: NORVANE_VERSION_${part} is not ${value} "
                          "(project version ${PROJECT_VERSION})")
    endif()
  endforeach()
  if(NOT defines MATCHES "#define NORVANE_VERSION_STRING \"([^\"]*)\""
     OR NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "${header}: NORVANE_VERSION_STRING is not \"${PROJECT_VERSION}\"")
  endif()
endfunction()
