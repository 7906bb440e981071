# zumavo_warnings: the warning set every target of ours links to.
add_library(zumavo_warnings INTERFACE)
if(MSVC)
  target_compile_options(zumavo_warnings INTERFACE /W4 $<$<BOOL:${ZUMAVO_WARNINGS_AS_ERRORS}>:/WX>)
else()
  target_compile_options(zumavo_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wcast-align -Wimplicit-fallthrough
    # C++ only: a C target of ours (a test's or a benchmark's helper) takes the rest.
    $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast -Woverloaded-virtual>
    $<$<BOOL:${ZUMAVO_WARNINGS_AS_ERRORS}>:-Werror>)
endif()
