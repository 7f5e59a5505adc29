# The loopback coordination server: a library for the tests and benchmarks
# that speak to a server, and a program a person can point tarnel at. TLS
# comes from OpenSSL here only; the core library never links it.
find_package(OpenSSL REQUIRED)
set(tolva_server_dir ${CMAKE_CURRENT_LIST_DIR})
file(GLOB tolva_server_sources CONFIGURE_DEPENDS ${tolva_server_dir}/*.cpp)
list(FILTER tolva_server_sources EXCLUDE REGEX "/main\\.cpp$")
add_library(tarnel_tolva_server STATIC ${tolva_server_sources})
target_include_directories(tarnel_tolva_server PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(tarnel_tolva_server PUBLIC tarnel_core OpenSSL::SSL Threads::Threads)
tarnel_unity(tarnel_tolva_server)
add_executable(tolva-server ${tolva_server_dir}/main.cpp)
target_link_libraries(tolva-server PRIVATE tarnel_tolva_server)
