# One list of warning and numerics flags for every target of ours.
# -Wconversion catches index-type slips in the 1-based arithmetic. It is meant as GCC means it: clang's
# also turns on -Wsign-conversion, which flags every mix of std::size_t and int counts.
set(TAVIRO_WARNING_FLAGS -Wall -Wextra -Wshadow -Wconversion)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  list(APPEND TAVIRO_WARNING_FLAGS -Wno-sign-conversion)
endif()
if(TAVIRO_WERROR)
  list(APPEND TAVIRO_WARNING_FLAGS -Werror)
endif()

# Every formula is evaluated as written: no fused multiply-add contraction.
set(TAVIRO_NUMERIC_FLAGS -ffp-contract=off)

# The sanitizer build: AddressSanitizer + UndefinedBehaviorSanitizer, or ThreadSanitizer (which cannot be
# combined with them) under TAVIRO_TSAN; every place that asks for "the sanitizer build" sees either.
if(TAVIRO_TSAN)
  if(TAVIRO_SANITIZE)
    message(FATAL_ERROR "TAVIRO_TSAN and TAVIRO_SANITIZE exclude each other: configure a build of each")
  endif()
  set(TAVIRO_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
  set(TAVIRO_SANITIZE ON)
else()
  set(TAVIRO_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
endif()

function(taviro_configure_target target)
  target_compile_options(${target} PRIVATE ${TAVIRO_WARNING_FLAGS} ${TAVIRO_NUMERIC_FLAGS})
  if(TAVIRO_SANITIZE)
    target_compile_options(${target} PRIVATE ${TAVIRO_SANITIZER_FLAGS})
    target_link_options(${target} PRIVATE ${TAVIRO_SANITIZER_FLAGS})
  endif()
endfunction()

# A subsystem library: every .cpp of its folder, public headers reached as <folder/header.h>.
# HEADERS lists the headers that are installed, paths relative to the folder (a subfolder is kept:
# internal/x.h lands in include/taviro/folder/internal/); these are the library's stated surface, and
# the install test compiles each of them on its own against the installed tree.
function(taviro_add_library target folder)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "HEADERS")
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/taviro>)
  taviro_configure_target(${target})
  if(TAVIRO_SANITIZE)
    target_link_options(${target} INTERFACE ${TAVIRO_SANITIZER_FLAGS})
  endif()
  foreach(header ${arg_HEADERS})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${header})
      message(FATAL_ERROR "${target}: listed header ${folder}/${header} does not exist")
    endif()
    get_filename_component(subfolder ${header} DIRECTORY)
    install(FILES ${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/taviro/${folder}/${subfolder})
  endforeach()
endfunction()
