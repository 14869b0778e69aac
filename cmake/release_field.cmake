# The one rule for a release's URLs and version wherever they are pasted
# into a file that a program reads as code or as fields: the Homebrew
# formula (Ruby strings) and the Debian package's control fields.
#
# write_a_readme_check_release_field(WHAT VALUE [URL] [GIVEN_AS SETTING])
# stops with an error (each line of it whole, for a test to match)
# naming WHAT when VALUE is empty or holds a character outside those a URL
# may hold unescaped (RFC 3986), or one of the few that are Ruby syntax in
# a double-quoted string: '#' (#{...} runs code), '"', '\'. A line feed, a
# space or a quote is never in it. With URL, VALUE must also start with a
# scheme ("https:", "file:"), and each '%' must begin an escape. SETTING
# names what the user set that VALUE comes from, and what it holds: the
# error's last line says to set that.

function(write_a_readme_check_release_field what value)
  cmake_parse_arguments(PARSE_ARGV 2 arg "URL" "GIVEN_AS" "")
  set(fix "percent-escape it, or name another tag")
  if(arg_GIVEN_AS)
    set(fix "it comes from ${arg_GIVEN_AS}: set that to a URL, percent-escaped")
  endif()
  # Unreserved, then the delimiters RFC 3986 allows, less '#'; in a
  # bracket expression ']' goes first and '-' last.
  set(allowed "]A-Za-z0-9._~:/?@!$&'()*+,;=%[-")
  if(value STREQUAL "")
    message(FATAL_ERROR " the release's ${what} is empty")
  endif()
  string(REGEX REPLACE "[${allowed}]" "" refused "${value}")
  if(NOT refused STREQUAL "")
    string(REPLACE "\n" "a line feed" refused "${refused}")
    message(FATAL_ERROR " the release's ${what} holds what a URL does not allow, or what a "
      "formula would read as code: [${refused}]\n ${fix}")
  endif()
  if(arg_URL)
    if(NOT value MATCHES "^[A-Za-z][-A-Za-z0-9+.]*:")
      message(FATAL_ERROR " the release's ${what} names no scheme (https:, file:): ${value}\n ${fix}")
    endif()
    string(REGEX REPLACE "%[0-9A-Fa-f][0-9A-Fa-f]" "" unescaped "${value}")
    if(unescaped MATCHES "%")
      message(FATAL_ERROR " the release's ${what} holds a '%' that begins no escape: ${value}\n ${fix}")
    endif()
  endif()
endfunction()
