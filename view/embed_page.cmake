# The view's page as the server sends it: page/view.html with uPlot's script and style
# written into it, so that the page needs no network, then as the bytes of a C++ array.
#   cmake -DHTML=... -DJS=... -DCSS=... -DOUT=page.cpp -P embed_page.cmake
file(READ "${HTML}" page)
file(READ "${JS}" script)
file(READ "${CSS}" style)
string(REPLACE "/*UPLOT_JS*/" "${script}" page "${page}")
string(REPLACE "/*UPLOT_CSS*/" "${style}" page "${page}")
file(WRITE "${OUT}.html" "${page}")
file(READ "${OUT}.html" bytes HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}" "// Made by embed_page.cmake from page/view.html and uPlot.\n#include \"view/page.h\"\n\nnamespace plcmodbus::view {\n\nnamespace {\nconstexpr unsigned char kBytes[] = {\n${bytes}};\n}  // namespace\n\nstd::string_view Page() { return {reinterpret_cast<const char*>(kBytes), sizeof kBytes}; }\n\n}  // namespace plcmodbus::view\n")
