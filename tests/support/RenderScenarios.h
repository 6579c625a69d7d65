// The looks the plugin's output is held to: each a picture size, parameter
// settings and the echo mode its frame must choose. The accuracy suite renders
// every one against the CPU reference; the Windows host check renders a
// cross-section of them under Wine and holds it against the Linux build.
// Header-only, so that the host check, which is also built for Windows and
// links no test library, shares the same rows.
#pragma once

#include "gpu/FrameMath.h"
#include "params/ParamTable.h"

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

namespace support {

using morvanta::EchoMode;

// One parameter value by uniform name; "name.g", "name.b" and "name.a" address
// a colour's green, blue and alpha rows.
struct Setting {
  const char* name;
  float value;
};

struct Scenario {
  const char* name; // the test's name
  int width, height;
  std::vector<Setting> settings;
  EchoMode mode;                             // the mode the frame must choose
  int hardwareWidth = 0, hardwareHeight = 0; // 0: the picture's own size
};

inline void PrintTo(const Scenario& scenario, std::ostream* out) {
  *out << scenario.name;
}

// The parameter row a setting addresses; PARAM_COUNT or more when there is none.
inline std::uint32_t rowOf(const std::string& setting) {
  const std::size_t dot = setting.find('.');
  if (dot == std::string::npos) {
    return morvanta::findParamIndex(setting);
  }
  const std::size_t channel = std::string("rgba").find(setting[dot + 1]);
  return morvanta::findParamIndex(setting.substr(0, dot)) + static_cast<std::uint32_t>(channel);
}

// Frames the astronaut's face; most rows start from it so that the window
// shows the portrait's detail rather than the suit below it.
inline std::vector<Setting> onTheFace(std::vector<Setting> more) {
  std::vector<Setting> settings{{"faceX", 0.44f}, {"faceY", 0.75f}};
  settings.insert(settings.end(), more.begin(), more.end());
  return settings;
}

inline const std::vector<Scenario>& inlineScenarios() {
  static const std::vector<Scenario> table{
      {"Defaults", 384, 216, {}, EchoMode::Inline},
      {"OnTheFace", 384, 216, onTheFace({}), EchoMode::Inline},
      {"FullFrameSoftEdge", 384, 216,
       onTheFace({{"fullFrame", 1.0f}, {"edgeSoftness", 0.15f}, {"showFrame", 1.0f}}),
       EchoMode::Inline},
      {"FlipFace", 384, 216, onTheFace({{"flipFace", 1.0f}}), EchoMode::Inline},
      {"OriginalColor", 384, 216, onTheFace({{"originalColor", 0.7f}}), EchoMode::Inline},
      // Premultiplied by the soft edge's coverage, the outline showing below it.
      {"TransparentBackgroundSoftEdge", 384, 216,
       onTheFace({{"blackBackground", 0.0f}, {"edgeSoftness", 0.2f}, {"frameColor.a", 0.6f}}),
       EchoMode::Inline},
      {"BlackBackgroundNoOutline", 384, 216,
       onTheFace({{"blackBackground", 1.0f}, {"showFrame", 0.0f}, {"edgeSoftness", 0.1f}}),
       EchoMode::Inline},
      // The outline's centre line on the window's edge, its inner half showing
      // through the soft edge.
      {"OutlineWithoutPads", 384, 216,
       onTheFace({{"framePadX", 0.0f},
                  {"framePadY", 0.0f},
                  {"frameThickness", 0.02f},
                  {"edgeSoftness", 0.08f}}),
       EchoMode::Inline},
      {"OutlineSubPixel", 384, 216, onTheFace({{"frameThickness", 0.002f}}), EchoMode::Inline},
      {"OutlineThick", 384, 216,
       onTheFace({{"frameThickness", 0.04f},
                  {"frameColor", 0.2f},
                  {"frameColor.g", 0.9f},
                  {"frameColor.a", 0.8f}}),
       EchoMode::Inline},
      // Past the right and the bottom edge of the viewport.
      {"WindowClippedAtViewportEdge", 400, 240,
       onTheFace(
           {{"windowX", 1.0f}, {"windowWidth", 0.5f}, {"windowY", 0.1f}, {"windowHeight", 0.5f}}),
       EchoMode::Inline},
      {"EchoAmountZero", 384, 216, onTheFace({{"echoAmount", 0.0f}}), EchoMode::None},
      {"EchoColorAlphaZero", 384, 216, onTheFace({{"echoColor.a", 0.0f}}), EchoMode::None},
      {"EchoWithoutSmear", 384, 216, onTheFace({{"echoSmear", 0.0f}}), EchoMode::Inline},
      {"InlineWithoutDither", 384, 216, onTheFace({{"echoDither", 0.0f}}), EchoMode::Inline},
      {"InlineFullDither", 384, 216, onTheFace({{"echoDither", 1.0f}, {"echoAmount", 2.0f}}),
       EchoMode::Inline},
      // The last tap reaches the face; the echo on a different side and height.
      {"EchoSmearOne", 384, 216,
       onTheFace({{"echoSmear", 1.0f},
                  {"echoX", -0.8f},
                  {"echoY", 0.2f},
                  {"echoScale", 0.6f},
                  {"echoStretch", 1.5f},
                  {"echoBehind", 0.2f},
                  {"echoThreshold", 0.1f}}),
       EchoMode::Inline},
      // A host that rounds textures up: the picture fills part of the texture,
      // the rest is magenta. The window reaches past the picture's top and
      // right, where the picture's share of the texture must end.
      {"PictureInLargerTexture", 384, 216,
       onTheFace({{"faceY", 0.85f}, {"faceSize", 0.6f}, {"faceAnchor", 0.1f}}), EchoMode::Inline,
       320, 300},
      // Face-local positions far outside the picture, face and echo taps alike;
      // the window extends past the picture on three sides.
      {"FaceOutsideThePicture",
       384,
       216,
       {{"faceX", 0.05f},
        {"faceY", 0.95f},
        {"faceSize", 1.2f},
        {"echoX", 1.0f},
        {"echoY", 0.4f},
        {"echoSmear", 0.8f},
        {"windowWidth", 0.9f},
        {"windowHeight", 0.8f}},
       EchoMode::Inline},
      // The main program's own smear threshold: at 0.001 the head alone, just
      // above it the smear (without dither, so every pixel is held).
      {"SmearAtItsThreshold", 384, 216, onTheFace({{"echoSmear", 0.001f}, {"echoDither", 0.0f}}),
       EchoMode::Inline},
      {"SmearJustAboveItsThreshold", 384, 216,
       onTheFace({{"echoSmear", 0.0011f}, {"echoDither", 0.0f}}), EchoMode::Inline},
      // A threshold of 1 keys as 0.98 does: the key's edges never meet.
      {"EchoThresholdOne", 384, 216,
       onTheFace({{"echoThreshold", 1.0f},
                  {"contrast", 2.0f},
                  {"brightness", 0.3f},
                  {"echoDither", 0.0f}}),
       EchoMode::Inline},
      // The draw is confined to the window and its outline: looks where they
      // reach furthest, or least.
      {"OutlineFarOutsideTheWindow", 384, 216,
       onTheFace({{"frameThickness", 0.04f},
                  {"framePadX", 0.12f},
                  {"framePadY", 0.2f},
                  {"windowWidth", 0.4f},
                  {"windowHeight", 0.3f}}),
       EchoMode::Inline},
      {"OutlinePastTheViewport", 384, 216,
       onTheFace({{"frameThickness", 0.03f}, {"framePadX", 0.5f}, {"framePadY", 0.5f}}),
       EchoMode::Inline},
      {"OutlineOnePixelTiny", 384, 216,
       onTheFace({{"frameThickness", 0.0001f},
                  {"windowWidth", 0.02f},
                  {"windowHeight", 0.02f},
                  {"framePadX", 0.01f},
                  {"framePadY", 0.0f}}),
       EchoMode::Inline},
      {"SoftEdgeAtTheViewportEdge", 384, 216,
       onTheFace({{"windowX", 0.0f},
                  {"windowY", 1.0f},
                  {"edgeSoftness", 0.25f},
                  {"showFrame", 0.0f},
                  {"blackBackground", 1.0f}}),
       EchoMode::Inline},
      {"WideOutputGraded", 640, 360,
       onTheFace({{"contrast", 2.2f},
                  {"brightness", 0.1f},
                  {"blackCut", 0.3f},
                  {"faceAnchor", 0.6f},
                  {"faceSize", 0.3f},
                  {"echoX", 0.3f}}),
       EchoMode::Inline},
  };
  return table;
}

// Windows above 2560 x 1440 pixels with a smear: the trail pass draws first.
inline const std::vector<Scenario>& trailScenarios() {
  static const std::vector<Scenario> table{
      {"FullFrameDithered", 2600, 1450, onTheFace({{"fullFrame", 1.0f}}), EchoMode::Trail},
      {"LargeWindowWithoutDither", 2700, 1560,
       onTheFace({{"windowWidth", 0.97f},
                  {"windowHeight", 0.96f},
                  {"windowX", 0.49f},
                  {"echoDither", 0.0f},
                  {"echoSmear", 0.8f}}),
       EchoMode::Trail},
  };
  return table;
}

// The scenario of either table named `name`, or null.
inline const Scenario* findScenario(const std::string& name) {
  for (const auto* table : {&inlineScenarios(), &trailScenarios()}) {
    for (const Scenario& scenario : *table) {
      if (scenario.name == name) {
        return &scenario;
      }
    }
  }
  return nullptr;
}

} // namespace support
