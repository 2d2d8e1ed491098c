# SPDX-License-Identifier: Apache-2.0
# Finds a JDK for the Java binding, which needs the Foreign Function & Memory
# API (final from 22): JAVA_HOME if it is 22 or newer, else the newest 22+
# under /usr/lib/jvm (Debian's default java is older). The same rule as
# scripts/java-test. Sets NORVANE_JDK (a JDK home, or empty) and
# NORVANE_JDK_MAJOR; included before the option, so that NORVANE_JAVA_FOUND
# can be its default.
set(NORVANE_JAVA_MIN_MAJOR 22)

function(norvane_jdk_major home out)
  set(major 0)
  if(EXISTS "${home}/release" AND EXISTS "${home}/bin/javac" AND EXISTS "${home}/bin/jar")
    file(STRINGS "${home}/release" line REGEX "^JAVA_VERSION=")
    if(line MATCHES "^JAVA_VERSION=\"([0-9]+)")
      set(major ${CMAKE_MATCH_1})
    endif()
  endif()
  set(${out} ${major} PARENT_SCOPE)
endfunction()

if(NOT DEFINED NORVANE_JDK)
  set(found "")
  set(found_major 0)
  if(DEFINED ENV{JAVA_HOME})
    norvane_jdk_major("$ENV{JAVA_HOME}" major)
    if(major GREATER_EQUAL NORVANE_JAVA_MIN_MAJOR)
      set(found "$ENV{JAVA_HOME}")
      set(found_major ${major})
    endif()
  endif()
  if(NOT found)
    file(GLOB homes LIST_DIRECTORIES true /usr/lib/jvm/*)
    foreach(home IN LISTS homes)
      norvane_jdk_major("${home}" major)
      if(major GREATER_EQUAL NORVANE_JAVA_MIN_MAJOR AND major GREATER found_major)
        set(found "${home}")
        set(found_major ${major})
      endif()
    endforeach()
  endif()
  set(NORVANE_JDK "${found}" CACHE PATH "JDK home (22 or newer) for the Java binding")
endif()

norvane_jdk_major("${NORVANE_JDK}" NORVANE_JDK_MAJOR)
if(NORVANE_JDK_MAJOR GREATER_EQUAL NORVANE_JAVA_MIN_MAJOR)
  set(NORVANE_JAVA_FOUND ON)
else()
  set(NORVANE_JAVA_FOUND OFF)
endif()
