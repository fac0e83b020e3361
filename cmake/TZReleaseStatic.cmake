# tz_release_static_link(TARGET MODULE...): with TZ_RELEASE_STATIC, links an executable's static
# archives' own dependencies (FreeType under SDL2_ttf, OpenSSL under libcurl, ...) as pkg-config
# lists them for static linking, after everything else, and the C++ runtime statically. The C
# library's parts (libc, libm, libdl, libpthread, librt) stay shared. Does nothing otherwise.
function(tz_release_static_link target)
  if(NOT TZ_RELEASE_STATIC)
    return()
  endif()
  pkg_check_modules(TZ_STATIC_${target} REQUIRED ${ARGN})
  set(static_deps "")
  set(system_deps "")
  foreach(flag ${TZ_STATIC_${target}_STATIC_LDFLAGS})
    if(flag MATCHES "^-l(.+)$")
      set(name ${CMAKE_MATCH_1})
      if(name MATCHES "^(c|m|dl|pthread|rt)$")
        list(APPEND system_deps ${flag})
      else()
        find_library(TZ_STATIC_LIB_${name} NAMES ${name} HINTS ${TZ_STATIC_${target}_STATIC_LIBRARY_DIRS})
        if(NOT TZ_STATIC_LIB_${name})
          message(FATAL_ERROR "No static archive of ${name} for linking ${target}")
        endif()
        list(APPEND static_deps ${TZ_STATIC_LIB_${name}})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES system_deps)
  # Twice: archives late in the list may need archives listed before them.
  target_link_libraries(${target} PRIVATE ${static_deps} ${static_deps} ${system_deps})
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -Wl,--as-needed
                      -Wl,--gc-sections)
endfunction()
