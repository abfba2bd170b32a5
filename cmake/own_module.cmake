# own_module(NAME OWNER DEFINE LIBRARY SOURCES...): the program's module plc2modbus-NAME.so
# from SOURCES, linked with LIBRARY, built and installed where OWNER's DEFINE (the path from
# the program's folder) tells, so that it is found beside the program in the build tree as
# in the package.
include_guard(GLOBAL)
function(own_module name owner define library)
    include(GNUInstallDirs)  # its paths are the calling directory's own
    file(RELATIVE_PATH module_dir ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR}/plc2modbus)
    add_library(plc2modbus_${name}_module MODULE ${ARGN})
    target_include_directories(plc2modbus_${name}_module PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(plc2modbus_${name}_module PRIVATE ${library})
    # plc2modbus is built in cli/: the module goes where the path from there leads.
    set_target_properties(plc2modbus_${name}_module PROPERTIES PREFIX "" OUTPUT_NAME plc2modbus-${name}
        LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/cli/${module_dir})
    target_compile_definitions(${owner} PRIVATE ${define}="${module_dir}/plc2modbus-${name}.so")
    add_dependencies(${owner} plc2modbus_${name}_module)
    install(TARGETS plc2modbus_${name}_module LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/plc2modbus)
endfunction()
