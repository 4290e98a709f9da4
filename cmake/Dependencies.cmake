# Third-party pieces, all from Debian packages (see tools/bootstrap.sh).

# Expose single package folders only: the cross build must never see all of /usr/include.
set(CORVANE_DEPS_INCLUDE ${CMAKE_BINARY_DIR}/deps/include)
file(MAKE_DIRECTORY ${CORVANE_DEPS_INCLUDE})
if(NOT EXISTS /usr/include/nlohmann/json.hpp)
  message(FATAL_ERROR "nlohmann/json not found: run tools/bootstrap.sh")
endif()
file(CREATE_LINK /usr/include/nlohmann ${CORVANE_DEPS_INCLUDE}/nlohmann SYMBOLIC)
add_library(nlohmann_json_headers INTERFACE)
target_include_directories(nlohmann_json_headers SYSTEM INTERFACE ${CORVANE_DEPS_INCLUDE})

# llhttp ships as C sources.
set(LLHTTP_DIR /usr/share/llhttp)
if(NOT EXISTS ${LLHTTP_DIR}/llhttp.c)
  message(FATAL_ERROR "llhttp sources not found in ${LLHTTP_DIR}: run tools/bootstrap.sh")
endif()
add_library(llhttp STATIC ${LLHTTP_DIR}/llhttp.c ${LLHTTP_DIR}/api.c ${LLHTTP_DIR}/http.c)
target_include_directories(llhttp SYSTEM PUBLIC /usr/share/include/llhttp)
target_compile_options(llhttp PRIVATE -w)

if(CORVANE_PORT STREQUAL "posix")
  find_package(OpenSSL REQUIRED COMPONENTS Crypto SSL)
endif()

# googletest is built here from its sources, for either target; test programs get the gtest
# and gmock headers only from the targets they link.
if(CORVANE_TESTS)
  if(NOT EXISTS /usr/src/googletest/CMakeLists.txt)
    message(FATAL_ERROR "googletest sources not found in /usr/src/googletest: "
                        "run tools/bootstrap.sh")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  if(NOT CORVANE_TEST_DEBUG_INFO)
    foreach(target IN ITEMS gtest gtest_main gmock gmock_main)
      target_compile_options(${target} PRIVATE -g0)
    endforeach()
  endif()
endif()

if(CORVANE_PORT STREQUAL "win32")
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CORVANE_WINE_ARCH win64)
  else()
    set(CORVANE_WINE_ARCH win32)
  endif()
  configure_file(${CMAKE_SOURCE_DIR}/cmake/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE @ONLY)
endif()
