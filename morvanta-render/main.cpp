// morvanta-render: renders the Morvanta effect into stills and videos without
// a VJ host. See usageText() in Options.cpp for the command line.
#include "morvanta-render/Options.h"
#include "morvanta-render/RenderTool.h"
#include "morvanta-render/os/Subprocess.h"

#include <cstdio>

int main(int argc, char** argv) {
  render::installInterruptHandlers();
  render::Options options;
  std::string error;
  if (!render::parseArguments(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
    std::fprintf(stderr, "morvanta-render: %s\n", error.c_str());
    return render::EXIT_USAGE;
  }
  if (options.help) {
    std::fputs(render::usageText().c_str(), stdout);
    return render::EXIT_OK;
  }
  return render::runTool(options);
}
