# cmake -DSRC=<migrations dir> -DOUT=<file.cpp> -P GenerateMigrations.cmake
# Writes the tree (one directory per migration, its files) as a static EmbeddedEntry value.
file(GLOB _children RELATIVE ${SRC} ${SRC}/*)
list(SORT _children COMPARE NATURAL)

function(_bytes_literal path outvar)
  file(READ ${path} _hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" _esc "${_hex}")
  # Split long literals so compilers stay comfortable.
  set(${outvar} "std::string(\"${_esc}\", sizeof(\"${_esc}\") - 1)" PARENT_SCOPE)
endfunction()

set(_body "")
foreach(child IN LISTS _children)
  if(IS_DIRECTORY ${SRC}/${child})
    file(GLOB _files RELATIVE ${SRC}/${child} ${SRC}/${child}/*)
    list(SORT _files)
    set(_kids "")
    foreach(f IN LISTS _files)
      if(NOT IS_DIRECTORY ${SRC}/${child}/${f})
        _bytes_literal(${SRC}/${child}/${f} _lit)
        string(APPEND _kids "        EmbeddedEntry{false, \"${child}/${f}\", ${_lit}, {}},\n")
      endif()
    endforeach()
    string(APPEND _body "    EmbeddedEntry{true, \"${child}\", {}, {\n${_kids}    }},\n")
  endif()
endforeach()

file(WRITE ${OUT}.tmp "// Generated from migrations/ at build time. Do not edit.
#include \"storage/embedded_dir.hpp\"

namespace orrely::storage {
const EmbeddedEntry& embedded_migrations() {
    static const EmbeddedEntry root{true, \"\", {}, {
${_body}    }};
    return root;
}
}  // namespace orrely::storage
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
