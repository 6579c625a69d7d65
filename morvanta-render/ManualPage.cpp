// Writes the manual page morvanta-render(1) to the file named on its command
// line. The build runs it, so the page comes from the option table that
// --help is written from and cannot drift from it.
#include "morvanta-render/Options.h"

#include <cstdio>
#include <fstream>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: morvanta-render-manual OUTPUT.1\n");
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << render::manualPage();
  out.close();
  if (!out) {
    std::fprintf(stderr, "morvanta-render-manual: could not write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
