# Writes the glyph atlas IN as a C++ array in OUT, for the window to build in.
file(READ ${IN} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUT} "// The glyph atlas maskpaint-glyphs rendered, written by embed_atlas.cmake.\n"
  "#include <cstddef>\n"
  "extern const unsigned char maskpaint_window_atlas[] = {\n${bytes}};\n"
  "extern const std::size_t maskpaint_window_atlas_size = sizeof maskpaint_window_atlas;\n")
