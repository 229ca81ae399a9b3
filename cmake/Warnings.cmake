# Warnings for the project's own targets: qalnet_set_warnings(target).
function(qalnet_set_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
    if(QALNET_WERROR)
      target_compile_options(${target} PRIVATE /WX)
    endif()
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
                                             -Wnon-virtual-dtor -Wold-style-cast
                                             -Wcast-align -Woverloaded-virtual)
    if(QALNET_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()
