# cmake -DSRC=<dir> -DOUT=<file.cpp> -DNAMESPACE=<ns> -DFUNCTION=<name> -P GenerateTextSources.cmake
# Writes OUT: `std::string_view FUNCTION(std::string_view name)` answering the text of each *.js
# file in SRC by its file name (empty for any other name).
file(GLOB _files RELATIVE ${SRC} ${SRC}/*.js)
list(SORT _files)
set(_body "")
foreach(f IN LISTS _files)
  file(READ ${SRC}/${f} _hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n        " _bytes "${_bytes}")
  string(APPEND _body "    if (name == \"${f}\") {\n        static const char text[] = {\n        ${_bytes}};\n"
                      "        return {text, sizeof text};\n    }\n")
endforeach()
file(WRITE ${OUT}.tmp "// Generated at build time. Do not edit.
#include <string_view>

namespace ${NAMESPACE} {
std::string_view ${FUNCTION}(std::string_view name) {
${_body}    return {};
}
}  // namespace ${NAMESPACE}
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
