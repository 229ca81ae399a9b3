# Warnings for the project's own targets: qalnet_set_warnings(target). The
# build knows GCC and Clang (MinGW-w64 for Windows).
function(qalnet_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
                                           -Wnon-virtual-dtor -Wold-style-cast
                                           -Wcast-align -Woverloaded-virtual)
  if(QALNET_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
