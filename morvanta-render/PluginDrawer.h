// The plugin as the render tool hosts it: loaded through plugMain and held
// against the parameter table this tool was built with, then one instance
// in an OpenGL 4.1 context of its own, drawing each frame the frame loop
// hands it (FrameDrawer).
#pragma once

#include "host/HostSession.h"
#include "morvanta-render/FrameLoop.h"

#include <memory>
#include <string>
#include <vector>

namespace host {
class GlContext;
class InputTexture;
class OutputFramebuffer;
} // namespace host

namespace render {

// The plugin binary built beside the tool or, when there is none, the one a
// system package installs (<prefix>/share/morvanta, from <prefix>/bin).
std::string defaultPluginPath();

class PluginDrawer : public FrameDrawer {
public:
  // Loads the plugin named by --plugin `option` (empty: defaultPluginPath;
  // a bare file name: the file in the working folder, not one the system's
  // loader would search for). Nothing and one line in `error` when it cannot
  // be loaded or is not the Morvanta this tool was built for.
  static std::unique_ptr<PluginDrawer> load(const std::string& option, std::string& error);
  ~PluginDrawer() override;
  PluginDrawer(const PluginDrawer&) = delete;
  PluginDrawer& operator=(const PluginDrawer&) = delete;

  // The parameters as the plugin reports them.
  const std::vector<host::ParameterInfo>& parameters() const;
  // OpenGL and one instance drawing `width` x `height` frames; false with
  // one line in `error` when either cannot be had.
  bool start(int width, int height, std::string& error);
  // What the plugin logged.
  std::vector<std::string> logLines() const;

  bool setRow(std::uint32_t row, float value) override;
  bool draw(long long index, const host::Rgba8Image& input, bool fresh, host::Rgba8Image& rendered,
            std::string& error) override;

private:
  PluginDrawer() = default;

  // Released in the reverse of this order: the instance (with the plugin)
  // and the GL objects while the context they live in still exists.
  std::unique_ptr<host::GlContext> context_;
  std::unique_ptr<host::HostSession> plugin_;
  std::unique_ptr<host::OutputFramebuffer> output_;
  FFInstanceID instance_ = nullptr;
  std::unique_ptr<host::InputTexture> input_;
};

} // namespace render
