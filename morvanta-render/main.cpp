// morvanta-render: renders the Morvanta effect into stills and videos without
// a VJ host. See usageText() in Options.cpp for the command line.
#include "morvanta-render/RenderTool.h"
#include "morvanta-render/cli/Options.h"
#include "morvanta-render/os/Subprocess.h"

#include <cstdio>
#include <exception>
#include <new>

namespace {

int run(int argc, char** argv) {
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
  if (options.version) {
    std::fputs(render::versionText().c_str(), stdout);
    return render::EXIT_OK;
  }
  return render::runTool(options);
}

} // namespace

int main(int argc, char** argv) {
  render::installInterruptHandlers();
  // Whatever escapes the stages still ends as one line and a failure, never
  // as an abort; the unwinding removes the temporary output on the way.
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("morvanta-render: out of memory\n", stderr);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "morvanta-render: internal error: %s\n", failure.what());
  } catch (...) {
    std::fputs("morvanta-render: internal error\n", stderr);
  }
  return render::EXIT_RUNTIME;
}
