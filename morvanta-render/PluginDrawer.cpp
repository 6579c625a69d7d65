#include "morvanta-render/PluginDrawer.h"

#include "host/GlContext.h"
#include "host/GlObjects.h"
#include "morvanta-render/cli/ParamListing.h"
#include "morvanta-render/os/Platform.h"

#include <filesystem>

#ifndef MORVANTA_PLUGIN_FILE_NAME
#define MORVANTA_PLUGIN_FILE_NAME "Morvanta.so"
#endif

namespace render {

namespace {

// The plugin's last log line, appended to a failure it may explain.
std::string withPluginLog(std::string message, const std::vector<std::string>& lines) {
  if (!lines.empty()) {
    message += " (the plugin logged: \"" + lines.back() + "\")";
  }
  return message;
}

} // namespace

std::string defaultPluginPath() {
  const std::string self = executablePath();
  const std::string dir = self.empty() ? std::string("./") : self.substr(0, fileNameStart(self));
  const std::string beside = dir + MORVANTA_PLUGIN_FILE_NAME;
#ifndef _WIN32
  // Installed as a system package the tool is in <prefix>/bin and the plugin
  // in <prefix>/share/morvanta; a plugin beside the tool still comes first.
  std::error_code error;
  const std::string installed = dir + "../share/morvanta/" MORVANTA_PLUGIN_FILE_NAME;
  if (!std::filesystem::exists(beside, error) && std::filesystem::exists(installed, error)) {
    return installed;
  }
#endif
  return beside;
}

std::unique_ptr<PluginDrawer> PluginDrawer::load(const std::string& option, std::string& error) {
  const std::string path = option.empty()               ? defaultPluginPath()
                           : fileNameStart(option) == 0 ? "./" + option
                                                        : option;
  std::unique_ptr<PluginDrawer> drawer(new PluginDrawer());
  drawer->plugin_ = host::HostSession::load(path, error);
  if (!drawer->plugin_) {
    error = withPluginLog("cannot load the plugin: " + error, host::pluginLogLines());
    return nullptr;
  }
  // The tool wants the plugin's pictures; checking the GL state it leaves
  // around each call is the tests' business, and costs time on every frame.
  drawer->plugin_->setStateChecks(false);
  const std::string difference = compareWithOwnTable(drawer->parameters());
  if (!difference.empty()) {
    error = path + " is not the Morvanta this tool was built for: " + difference;
    return nullptr;
  }
  return drawer;
}

PluginDrawer::~PluginDrawer() = default;

const std::vector<host::ParameterInfo>& PluginDrawer::parameters() const {
  return plugin_->facts().parameters;
}

std::vector<std::string> PluginDrawer::logLines() const {
  return plugin_->logLines();
}

bool PluginDrawer::start(int width, int height, std::string& error) {
  context_ = host::GlContext::create(error);
  if (!context_ || !context_->makeCurrent()) {
    error = "no OpenGL 4.1 context available: " + (context_ ? "cannot make it current" : error);
    return false;
  }
  output_ = host::OutputFramebuffer::create(width, height, host::TextureFormat::Rgba8, error);
  if (!output_) {
    return false;
  }
  instance_ = plugin_->instantiate(
      FFGLViewportStruct{0, 0, static_cast<FFGLuint>(width), static_cast<FFGLuint>(height)});
  if (instance_ == nullptr) {
    error = withPluginLog("the plugin failed to instantiate", plugin_->logLines());
    return false;
  }
  return true;
}

bool PluginDrawer::setRow(std::uint32_t row, float value) {
  return plugin_->setParameter(instance_, row, value) == FF_SUCCESS;
}

bool PluginDrawer::draw(long long index, const host::Rgba8Image& input, bool fresh,
                        host::Rgba8Image& rendered, std::string& error) {
  if (!input_) {
    input_ = host::InputTexture::create(input, error);
  } else if (fresh && !input_->upload(input, error)) {
    input_.reset();
  }
  if (!input_) {
    return false;
  }
  if (plugin_->processFrame(instance_, *input_, *output_) != FF_SUCCESS) {
    error = withPluginLog("the plugin failed to render frame " + std::to_string(index + 1),
                          plugin_->logLines());
    return false;
  }
  // Read straight into the bytes ffmpeg takes, which the encoder's thread
  // writes while the next frame renders.
  output_->readRgba8(rendered);
  return true;
}

} // namespace render
