# The libraries plc2modbus.exe needs, as scripts/windows-deps.sh builds them for Windows
# from Debian's source packages into PLC_WINDOWS_DEPS: pugixml, OpenSSL, SQLite and civetweb
# as static libraries, and the headers of CLI11, nlohmann's JSON and toml++ (used header-only).
# The programs are built into bin/.
set(deps ${PLC_WINDOWS_DEPS})
add_library(pugixml::pugixml STATIC IMPORTED GLOBAL)
set_target_properties(pugixml::pugixml PROPERTIES
    IMPORTED_LOCATION ${deps}/lib/libpugixml.a
    INTERFACE_INCLUDE_DIRECTORIES ${deps}/include)
add_library(OpenSSL::Crypto STATIC IMPORTED GLOBAL)
set_target_properties(OpenSSL::Crypto PROPERTIES
    IMPORTED_LOCATION ${deps}/lib/libcrypto.a
    INTERFACE_INCLUDE_DIRECTORIES ${deps}/include
    INTERFACE_LINK_LIBRARIES "ws2_32;crypt32")
add_library(OpenSSL::SSL STATIC IMPORTED GLOBAL)
set_target_properties(OpenSSL::SSL PROPERTIES
    IMPORTED_LOCATION ${deps}/lib/libssl.a
    INTERFACE_INCLUDE_DIRECTORIES ${deps}/include
    INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)
add_library(SQLite::SQLite3 STATIC IMPORTED GLOBAL)
set_target_properties(SQLite::SQLite3 PROPERTIES
    IMPORTED_LOCATION ${deps}/lib/libsqlite3.a
    INTERFACE_INCLUDE_DIRECTORIES ${deps}/include)
add_library(CLI11::CLI11 INTERFACE IMPORTED GLOBAL)
set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${deps}/include)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${deps}/include)
add_library(PkgConfig::TOMLPLUSPLUS INTERFACE IMPORTED GLOBAL)
set_target_properties(PkgConfig::TOMLPLUSPLUS PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${deps}/include
    INTERFACE_COMPILE_DEFINITIONS TOML_HEADER_ONLY=1)
set(CIVETWEB_INCLUDE_DIR ${deps}/include)
set(CIVETWEB_LIBRARY ${deps}/lib/libcivetweb.a)
set(CLI11_FOUND ON)
set(pugixml_FOUND ON)
set(OPENSSL_FOUND ON)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
