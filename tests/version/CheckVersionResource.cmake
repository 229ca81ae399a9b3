# Reads the version resource of Windows DLLs and programs, without running
# them: the binary version of its fixed part (VS_FIXEDFILEINFO: file and
# product version, each as four 16-bit numbers) and its texts ProductName,
# FileVersion and ProductVersion (UTF-16). Expects VERSION (major.minor.patch),
# PRODUCT, and FILES (joined by "|").
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" FILES "${FILES}")
string(REPLACE "." ";" numbers "${VERSION}")
list(APPEND numbers 0)

# The 32-bit little-endian word at byte `offset` of the hex text `hex`.
function(read_word hex offset out)
  math(EXPR at "${offset} * 2")
  string(SUBSTRING "${hex}" ${at} 8 word)
  string(REGEX REPLACE "^(..)(..)(..)(..)$" "\\4\\3\\2\\1" word "${word}")
  math(EXPR value "0x${word}")
  set(${out} ${value} PARENT_SCOPE)
endfunction()

foreach(file IN LISTS FILES)
  get_filename_component(name "${file}" NAME)
  file(READ "${file}" hex HEX)
  # VS_FIXEDFILEINFO starts with the signature 0xFEEF04BD, then the
  # structure version, then the file version (high word, low word) and the
  # product version.
  string(FIND "${hex}" "bd04effe" at)
  if(at LESS 0)
    message(FATAL_ERROR "${name} has no version resource")
  endif()
  math(EXPR start "${at} / 2")
  foreach(kind File Product)
    if(kind STREQUAL "File")
      math(EXPR high "${start} + 8")
    else()
      math(EXPR high "${start} + 16")
    endif()
    math(EXPR low "${high} + 4")
    read_word("${hex}" ${high} high_word)
    read_word("${hex}" ${low} low_word)
    math(EXPR n0 "${high_word} >> 16")
    math(EXPR n1 "${high_word} & 65535")
    math(EXPR n2 "${low_word} >> 16")
    math(EXPR n3 "${low_word} & 65535")
    if(NOT "${n0};${n1};${n2};${n3}" STREQUAL "${numbers}")
      message(FATAL_ERROR "${name}: binary ${kind}Version ${n0}.${n1}.${n2}.${n3}, "
                          "expected ${VERSION}.0")
    endif()
  endforeach()

  # Only plain texts: others (such as "[" or ";") would break the list.
  file(STRINGS "${file}" texts ENCODING UTF-16LE LENGTH_MINIMUM 3 REGEX "^[A-Za-z0-9 ._-]+$")
  foreach(key ProductName FileVersion ProductVersion)
    if(key STREQUAL "ProductName")
      set(expected "${PRODUCT}")
    else()
      set(expected "${VERSION}")
    endif()
    list(FIND texts "${key}" index)
    if(index LESS 0)
      message(FATAL_ERROR "${name}: no ${key} in its version resource")
    endif()
    math(EXPR index "${index} + 1")
    list(GET texts ${index} value)
    if(NOT value STREQUAL expected)
      message(FATAL_ERROR "${name}: ${key} is \"${value}\", expected \"${expected}\"")
    endif()
  endforeach()
  message(STATUS "${name}: version ${VERSION}, product ${PRODUCT}")
endforeach()
