# Helpers shared by the build files: one static library per Sources/ folder, warnings on our code.

add_library(tessaranth_all INTERFACE)

function(tessaranth_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
  # GCC 12 optimised builds report "literal" + std::string as an overlapping memcpy inside
  # libstdc++ (GCC bug 105329, fixed in GCC 13): a false positive on every such line, so it is
  # off there; a wall of them would hide the warnings that matter. Debug builds do not inline
  # that far and keep the check as an error.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Wno-restrict>)
    # At -O3 the same compiler also sees uninitialised strings and out-of-bounds copies inside
    # libstdc++'s small-string code of tables built from initializer lists (GCC bugs 105562 and
    # 105746) and, where the precompiled headers are on (make bench's build), a copy "larger than
    # any object" inside std::string's insert: shown, but not errors, in optimised builds only.
    target_compile_options(${target} PRIVATE
      $<$<NOT:$<CONFIG:Debug>>:-Wno-error=maybe-uninitialized -Wno-error=array-bounds
      -Wno-error=stringop-overflow>)
  endif()
endfunction()

# tessaranth_library(<folder> DEPS <targets...>): builds Sources/<folder>/*.cc into tessaranth_<folder>.
# A folder without sources yet is skipped, so later folders can be listed ahead of their code.
function(tessaranth_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/Sources/${folder}/*.cc")
  # The process entry belongs to the executable, not to a library.
  list(FILTER sources EXCLUDE REGEX "/Sources/app/main\\.cc$")
  if(NOT sources)
    return()
  endif()
  set(target tessaranth_${folder})
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}/Sources")
  set(deps "")
  foreach(dep IN LISTS ARG_DEPS)
    if(TARGET ${dep} OR NOT dep MATCHES "^tessaranth_")
      list(APPEND deps ${dep})
    endif()
  endforeach()
  target_link_libraries(${target} PUBLIC ${deps})
  target_compile_definitions(${target} PRIVATE
    TESSARANTH_VERSION="${PROJECT_VERSION}"
    TESSARANTH_SITE="${TESSARANTH_SITE}"
    TESSARANTH_PLAY_STORE_ID="${TESSARANTH_PLAY_STORE_ID}"
    TESSARANTH_RELAY_BASE="${TESSARANTH_RELAY_BASE}"
    TESSARANTH_RELAY_KEY="${TESSARANTH_RELAY_KEY}"
    TESSARANTH_BUILD="${TESSARANTH_BUILD}")
  tessaranth_warnings(${target})
  target_link_libraries(tessaranth_all INTERFACE ${target})
endfunction()
