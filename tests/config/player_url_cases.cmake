# Table test of the player address rule; run with `cmake -P`.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/PlayerUrl.cmake)

# url | expected frame target ("ERROR" when it must be rejected) | expected development address |
# expected port, the scheme's default when none is given
set(cases
  "https://player.example.com|https://player.example.com|https://player.example.com/|443"
  "https://player.example.com/|https://player.example.com|https://player.example.com/|443"
  "HTTPS://Player.Example.COM/|https://player.example.com|https://player.example.com/|443"
  "https://player.example.com:8443/|https://player.example.com:8443|https://player.example.com:8443/|8443"
  "https://player.example.com:443/|https://player.example.com|https://player.example.com/|443"
  "http://127.0.0.1:8080/|http://127.0.0.1:8080|http://127.0.0.1:8080/|8080"
  "http://localhost:9000|http://localhost:9000|http://localhost:9000/|9000"
  "http://[::1]:9000/|http://[::1]:9000|http://[::1]:9000/|9000"
  "http://localhost/|http://localhost|http://localhost/|80"
  "http://player.example.com/|ERROR|"
  "http://127.0.0.1.example.com/|ERROR|"
  "ftp://player.example.com/|ERROR|"
  "https://player.example.com/app/|ERROR|"
  "https://player.example.com/?x=1|ERROR|"
  "https://player.example.com/#top|ERROR|"
  "https://user@player.example.com/|ERROR|"
  "https://player.example.com:0/|ERROR|"
  "https://player.example.com:70000/|ERROR|"
  "https://player example.com/|ERROR|"
  "https://pla\"yer.example.com/|ERROR|"
  "player.example.com|ERROR|"
  "|ERROR|"
)

set(failures 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(LENGTH fields n)
  list(GET fields 0 url)
  list(GET fields 1 want_frame)
  set(want_dev "")
  set(want_port "")
  if(n GREATER 3)
    list(GET fields 2 want_dev)
    list(GET fields 3 want_port)
  endif()
  glowmere_parse_player_url("${url}" got)
  if(want_frame STREQUAL "ERROR")
    if(NOT DEFINED got_ERROR)
      message(SEND_ERROR "accepted '${url}' (frame '${got_FRAME}'), expected a rejection")
      math(EXPR failures "${failures} + 1")
    endif()
  elseif(DEFINED got_ERROR)
    message(SEND_ERROR "rejected '${url}': ${got_ERROR}")
    math(EXPR failures "${failures} + 1")
  elseif(NOT got_FRAME STREQUAL want_frame OR NOT got_DEV STREQUAL want_dev OR NOT got_PORT_OR_DEFAULT STREQUAL want_port)
    message(SEND_ERROR "'${url}' gave '${got_FRAME}' / '${got_DEV}' / ${got_PORT_OR_DEFAULT}, expected '${want_frame}' / '${want_dev}' / ${want_port}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} player address case(s) failed")
endif()
