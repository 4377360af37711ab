# Validation and normal forms of the player address, the one build-time setting of the shell.
#
# glowmere_parse_player_url(<url> <out-prefix>) sets, on success:
#   <prefix>_FRAME   the frame target, no trailing slash     https://host[:port]
#   <prefix>_DEV     the development address, normalised     https://host[:port]/
#   <prefix>_SCHEME  <prefix>_HOST  <prefix>_PORT (empty when the scheme's default)
#   <prefix>_PORT_OR_DEFAULT  the port, the scheme's default (443 or 80) when none is given
# and on failure <prefix>_ERROR with the reason (the others are then unset).
#
# Accepted: https with a root path ("" or "/"), no user info, query or fragment; host names in
# lower or upper case (kept lower case), optional port. Plain http only for loopback hosts
# (localhost, 127.0.0.0/8, [::1]), for the local demo and tests.

function(glowmere_parse_player_url url prefix)
  foreach(suffix FRAME DEV SCHEME HOST PORT PORT_OR_DEFAULT ERROR)
    unset(${prefix}_${suffix} PARENT_SCOPE)
  endforeach()

  set(host_re "([A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*|\\[::1\\])")
  if(NOT url MATCHES "^([A-Za-z][A-Za-z0-9+.-]*)://(.*)$")
    set(${prefix}_ERROR "'${url}' is not an absolute URL" PARENT_SCOPE)
    return()
  endif()
  string(TOLOWER "${CMAKE_MATCH_1}" scheme)
  set(rest "${CMAKE_MATCH_2}")
  if(NOT scheme STREQUAL "https" AND NOT scheme STREQUAL "http")
    set(${prefix}_ERROR "'${url}' must use https" PARENT_SCOPE)
    return()
  endif()
  if(NOT rest MATCHES "^${host_re}(:([0-9]+))?(/?)$")
    set(${prefix}_ERROR "'${url}' must be scheme://host[:port] with the root as its path (no user, path, query or fragment)" PARENT_SCOPE)
    return()
  endif()
  string(TOLOWER "${CMAKE_MATCH_1}" host)
  set(port "${CMAKE_MATCH_6}")
  if(NOT port STREQUAL "")
    math(EXPR port_value "${port}")
    if(port_value LESS 1 OR port_value GREATER 65535)
      set(${prefix}_ERROR "'${url}' has a port outside 1..65535" PARENT_SCOPE)
      return()
    endif()
    set(port "${port_value}")
    if((scheme STREQUAL "https" AND port EQUAL 443) OR (scheme STREQUAL "http" AND port EQUAL 80))
      set(port "")
    endif()
  endif()
  if(scheme STREQUAL "http")
    if(NOT (host STREQUAL "localhost" OR host STREQUAL "[::1]"
            OR host MATCHES "^127\\.[0-9]+\\.[0-9]+\\.[0-9]+$"))
      set(${prefix}_ERROR "'${url}' must use https (plain http is accepted only for loopback hosts)" PARENT_SCOPE)
      return()
    endif()
  endif()

  set(authority "${host}")
  if(NOT port STREQUAL "")
    string(APPEND authority ":${port}")
  endif()
  set(${prefix}_SCHEME "${scheme}" PARENT_SCOPE)
  set(${prefix}_HOST "${host}" PARENT_SCOPE)
  set(${prefix}_PORT "${port}" PARENT_SCOPE)
  if(port STREQUAL "")
    if(scheme STREQUAL "https")
      set(port 443)
    else()
      set(port 80)
    endif()
  endif()
  set(${prefix}_PORT_OR_DEFAULT "${port}" PARENT_SCOPE)
  set(${prefix}_FRAME "${scheme}://${authority}" PARENT_SCOPE)
  set(${prefix}_DEV "${scheme}://${authority}/" PARENT_SCOPE)
endfunction()
