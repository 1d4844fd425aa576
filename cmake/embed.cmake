# Writes a C++ source that holds the bytes of IN as modpact::embedded::NAME.
# The file is read as hexadecimal so every byte, NUL and line ends included,
# comes through unchanged; an empty file gives an empty view.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR len "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUT}" "// Generated from ${IN}; do not edit.\n#include <string_view>\nnamespace modpact::embedded {\nstatic const char data_${NAME}[] = {${bytes} 0};\nextern const std::string_view ${NAME}(data_${NAME}, ${len});\n}\n")
