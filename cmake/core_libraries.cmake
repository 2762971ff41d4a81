# The core's three layers as static libraries, declared once and built as
# often as needed: once for the programs, again with the fuzzers'
# instrumentation.
#
#   link      the serial port and the clock; depends on nothing of ours
#   images    reading and preparing the files; depends on nothing of ours
#   protocol  the exchange with the device; uses link and images
#
# Each directory declares its layer in its own CMakeLists.txt:
#
#   tolvarin_declare_core_library(protocol
#     DEPENDS link images
#     SOURCES
#       frames.cpp
#       ...)
#
# and tolvarin_add_core_libraries() then makes tolvarin_<layer><SUFFIX> for
# every declared layer, each linking only the layers it names, plus the
# INTERFACE library tolvarin_core<SUFFIX> that links all of them. A layer that
# calls into one it does not name fails to link: every layer is also linked
# whole, with only what it names, into a small program of its own.

# Records a layer: its sources (relative to the calling directory) and the
# layers it uses. Declare a layer after those it uses.
function(tolvarin_declare_core_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "DEPENDS;SOURCES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tolvarin_declare_core_library(${name}): unexpected ${arg_UNPARSED_ARGUMENTS}")
  endif()
  get_property(declared GLOBAL PROPERTY TOLVARIN_CORE_LAYERS)
  foreach(dependency IN LISTS arg_DEPENDS)
    if(NOT dependency IN_LIST declared)
      message(FATAL_ERROR "core layer ${name} uses ${dependency}, which is not declared before it")
    endif()
  endforeach()
  set(sources)
  foreach(source IN LISTS arg_SOURCES)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND sources ${source})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY TOLVARIN_CORE_LAYERS ${name})
  set_property(GLOBAL PROPERTY TOLVARIN_CORE_${name}_SOURCES ${sources})
  set_property(GLOBAL PROPERTY TOLVARIN_CORE_${name}_DEPENDS ${arg_DEPENDS})
endfunction()

# Makes the libraries of every declared layer, named with SUFFIX ("" for the
# programs' own), compiled with COMPILE_OPTIONS on top of the directory's.
# LAYER_CHECKS adds the programs that prove each layer links with only what it
# names (leave it out where the options need a special link, as the fuzzers'
# do).
function(tolvarin_add_core_libraries)
  cmake_parse_arguments(PARSE_ARGV 0 arg "LAYER_CHECKS" "SUFFIX" "COMPILE_OPTIONS")
  get_property(layers GLOBAL PROPERTY TOLVARIN_CORE_LAYERS)
  set(all)
  foreach(layer IN LISTS layers)
    get_property(sources GLOBAL PROPERTY TOLVARIN_CORE_${layer}_SOURCES)
    get_property(dependencies GLOBAL PROPERTY TOLVARIN_CORE_${layer}_DEPENDS)
    set(target tolvarin_${layer}${arg_SUFFIX})
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_options(${target} PRIVATE ${arg_COMPILE_OPTIONS})
    foreach(dependency IN LISTS dependencies)
      target_link_libraries(${target} PUBLIC tolvarin_${dependency}${arg_SUFFIX})
    endforeach()
    list(APPEND all ${target})

    if(arg_LAYER_CHECKS)
      # Every object of the layer, linked whole with only the layers it names:
      # a call into any other layer is an undefined symbol here.
      set(check tolvarin_${layer}${arg_SUFFIX}_links_alone)
      add_executable(${check} ${PROJECT_SOURCE_DIR}/cmake/layer_check.cpp)
      target_link_libraries(${check} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${target}>")
    endif()
  endforeach()
  add_library(tolvarin_core${arg_SUFFIX} INTERFACE)
  target_link_libraries(tolvarin_core${arg_SUFFIX} INTERFACE ${all})
endfunction()
