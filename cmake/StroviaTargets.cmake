# One static library per source folder, one test executable per test folder.

add_library(strovia_options INTERFACE)
target_compile_options(strovia_options INTERFACE -Wall -Wextra -Wpedantic -Wno-unused-parameter)
if(STROVIA_WERROR)
    target_compile_options(strovia_options INTERFACE -Werror)
endif()
option(STROVIA_TSAN "Build with ThreadSanitizer (not together with STROVIA_SANITIZE)" OFF)
if(STROVIA_SANITIZE AND STROVIA_TSAN)
    message(FATAL_ERROR "ThreadSanitizer cannot be combined with AddressSanitizer: "
                        "STROVIA_SANITIZE and STROVIA_TSAN exclude each other")
endif()
if(STROVIA_SANITIZE)
    set(_san -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_compile_options(strovia_options INTERFACE ${_san})
    target_link_options(strovia_options INTERFACE ${_san})
endif()
if(STROVIA_TSAN)
    set(_tsan -fsanitize=thread -fno-omit-frame-pointer)
    target_compile_options(strovia_options INTERFACE ${_tsan})
    target_link_options(strovia_options INTERFACE ${_tsan})
endif()
target_compile_definitions(strovia_options INTERFACE
    STROVIA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QT_NO_KEYWORDS)

# strovia_library(NAME [RECURSE] [EXCLUDE file...] [DEPS target...])
# Compiles every .cpp of the calling folder (and below it with RECURSE).
function(strovia_library name)
    cmake_parse_arguments(ARG "RECURSE" "" "EXCLUDE;DEPS" ${ARGN})
    if(ARG_RECURSE)
        file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    else()
        file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    endif()
    foreach(ex IN LISTS ARG_EXCLUDE)
        list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
    endforeach()
    if(sources)
        add_library(${name} STATIC ${sources})
        target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
        target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE strovia_options)
    else()
        # A folder whose code has not been written yet still links.
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
        target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    endif()
endfunction()

# strovia_test(NAME [REAL_TIME] [TIMEOUT s] [DEPS target...]): every .cpp of the calling
# folder, linked with the shared harness; each test case becomes its own CTest test,
# labelled with the program's name (ctest -L picks programs).
# REAL_TIME tests measure frame rates and CPU cost at the live pace, so they run alone.
function(strovia_test name)
    cmake_parse_arguments(ARG "REAL_TIME" "TIMEOUT" "DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    if(NOT sources)
        return()
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    if(STROVIA_TSAN)
        # ThreadSanitizer runs code several times slower.
        math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 3")
    endif()
    add_executable(${name} ${sources})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} strovia_test_support strovia_options)
    set(serial FALSE)
    if(ARG_REAL_TIME)
        set(serial TRUE)
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT ${ARG_TIMEOUT}
                   RUN_SERIAL ${serial}
                   LABELS ${name}
                   ENVIRONMENT "QT_QPA_PLATFORM=offscreen;STROVIA_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}")
endfunction()
