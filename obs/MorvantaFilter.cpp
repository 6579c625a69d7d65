// Kiv Morvanta as an OBS Studio video filter: the parameter table as the
// filter's settings and properties, the frame arithmetic of the plugin's
// frame, and the shading from the effect file the generator writes from the
// plugin's own shader source.
#include "gpu/FrameMath.h"
#include "morvanta/Version.h"
#include "obs/FaceFollowStage.h"
#include "obs/ObsSettings.h"
#include "params/ParamTable.h"

#include <obs-module.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

OBS_DECLARE_MODULE()

namespace {

using morvanta::EchoMode;
using morvanta::PARAM_COUNT;
using morvanta::PARAM_SPECS;
using morvanta::ParamKind;
using morvanta::ParamValues;

constexpr const char* FILTER_ID = "morvanta_filter";
constexpr const char* FILTER_NAME = "Kiv Morvanta";
constexpr const char* EFFECT_FILE = "morvanta.effect";
// The plugin clamps the trail to GL_MAX_TEXTURE_SIZE within 256..4096. OBS
// does not tell its renderer's limit, and every renderer OBS 29 runs on takes
// 4096 (Direct3D 11 promises 16384), so the filter uses the plugin's cap.
constexpr std::int32_t TRAIL_MAX_SIDE = 4096;

// The effect's parameters, looked up once after the effect loads.
struct EffectParams {
  gs_eparam_t* image = nullptr;
  gs_eparam_t* renderSize = nullptr;
  gs_eparam_t* echoMode = nullptr;
  gs_eparam_t* echoTex = nullptr;
  gs_eparam_t* echoMap = nullptr;
  gs_eparam_t* echoSize = nullptr;
  gs_eparam_t* rect = nullptr;
  gs_eparam_t* trailUsed = nullptr;
  gs_effect_t* solid = nullptr; // OBS's own, for the black background
  gs_eparam_t* solidColor = nullptr;
  std::array<gs_eparam_t*, PARAM_COUNT> rows{}; // null for a colour's tail rows
};

struct Filter {
  obs_source_t* source = nullptr;
  gs_effect_t* effect = nullptr;
  EffectParams params;
  gs_texrender_t* input = nullptr; // the source, as OBS's filter path renders it
  gs_texrender_t* trail = nullptr; // the reduced-resolution smear trail
  morvanta::TextureSize trailAllocated;
  ParamValues values{}; // the user's
  ParamValues drawn{};  // this frame's: the user's, with the followed face's rows
  std::unique_ptr<morvanta::obs::FaceFollowStage> follow;
};

void setRowParams(const EffectParams& params, const ParamValues& values) {
  for (std::uint32_t i = 0; i < PARAM_COUNT; ++i) {
    gs_eparam_t* param = params.rows[i];
    if (param == nullptr) {
      continue;
    }
    switch (PARAM_SPECS[i].kind) {
    case ParamKind::Float:
      gs_effect_set_float(param, values[i]);
      break;
    case ParamKind::Bool:
      gs_effect_set_bool(param, values[i] > 0.5f);
      break;
    case ParamKind::ColorRed: {
      vec4 colour;
      vec4_set(&colour, values[i], values[i + 1], values[i + 2], values[i + 3]);
      gs_effect_set_vec4(param, &colour);
      break;
    }
    default:
      break;
    }
  }
}

// ---------------------------------------------------------------- settings

const char* groupName(const char* group) {
  // Stable storage for "group.<name>", one per group of the table, built on
  // first use: OBS keeps the name's pointer.
  static const std::array<std::string, morvanta::PARAM_GROUP_COUNT> names = [] {
    std::array<std::string, morvanta::PARAM_GROUP_COUNT> keys;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      keys[i] = std::string(morvanta::obs::GROUP_PREFIX) + morvanta::PARAM_GROUPS[i];
    }
    return keys;
  }();
  const std::size_t index = morvanta::findParamGroup(group);
  return index < names.size() ? names[index].c_str() : "group.Other";
}

void filterDefaults(obs_data_t* settings) {
  for (std::uint32_t i = 0; i < PARAM_COUNT; ++i) {
    const morvanta::ParamSpec& row = PARAM_SPECS[i];
    switch (row.kind) {
    case ParamKind::Float:
      obs_data_set_default_double(settings, row.uniformName, row.defaultValue);
      break;
    case ParamKind::Bool:
      obs_data_set_default_bool(settings, row.uniformName, row.defaultValue > 0.5f);
      break;
    case ParamKind::ColorRed:
      obs_data_set_default_int(settings, row.uniformName, morvanta::obs::defaultColor(i));
      break;
    default:
      break;
    }
  }
  morvanta::obs::followDefaults(settings);
}

// What a saved setting holds, for readSetting.
morvanta::obs::Stored storedType(obs_data_item_t* item, double& number, bool& flag) {
  using morvanta::obs::Stored;
  if (item == nullptr) {
    return Stored::Missing;
  }
  switch (obs_data_item_gettype(item)) {
  case OBS_DATA_BOOLEAN:
    flag = obs_data_item_get_bool(item);
    return Stored::Boolean;
  case OBS_DATA_NUMBER:
    if (obs_data_item_numtype(item) == OBS_DATA_NUM_INT) {
      number = static_cast<double>(obs_data_item_get_int(item));
      return Stored::Integer;
    }
    number = obs_data_item_get_double(item);
    return Stored::Double;
  default:
    return Stored::Other;
  }
}

// Every row's value from the settings, as readSetting reads them. Where the
// value used is not what the settings hold (a number for a bool, a value
// beyond its range, a string), the settings are given the value used, with
// the row's type, so that the properties dialog shows what is drawn.
void readSettings(obs_data_t* settings, ParamValues& values) {
  for (std::uint32_t i = 0; i < PARAM_COUNT; ++i) {
    const morvanta::ParamSpec& row = PARAM_SPECS[i];
    if (morvanta::isColorTail(row.kind)) {
      continue;
    }
    obs_data_item_t* item = obs_data_item_byname(settings, row.uniformName);
    double number = 0.0;
    bool flag = false;
    const morvanta::obs::Stored stored = storedType(item, number, flag);
    obs_data_item_release(&item);
    const morvanta::obs::Reading reading = morvanta::obs::readSetting(i, stored, number, flag);
    switch (row.kind) {
    case ParamKind::Float:
      values[i] = reading.value;
      if (reading.repair) {
        obs_data_set_double(settings, row.uniformName, reading.value);
      }
      break;
    case ParamKind::Bool:
      values[i] = reading.value;
      if (reading.repair) {
        obs_data_set_bool(settings, row.uniformName, reading.value > 0.5f);
      }
      break;
    case ParamKind::ColorRed:
      // A colour's default too is the one its property shows: OBS keeps 256
      // steps a component.
      for (std::uint32_t c = 0; c < 4; ++c) {
        values[i + c] = morvanta::obs::colorComponent(reading.color, c);
      }
      if (reading.repair) {
        obs_data_set_int(settings, row.uniformName, reading.color);
      }
      break;
    default:
      break;
    }
  }
}

obs_properties_t* filterProperties(void* data) {
  obs_properties_t* props = obs_properties_create();
  obs_properties_t* group = nullptr;
  const char* currentGroup = nullptr;
  for (std::uint32_t i = 0; i < PARAM_COUNT; ++i) {
    const morvanta::ParamSpec& row = PARAM_SPECS[i];
    if (currentGroup == nullptr || std::string(currentGroup) != row.group) {
      currentGroup = row.group;
      group = obs_properties_create();
      obs_properties_add_group(props, groupName(row.group), row.group, OBS_GROUP_NORMAL, group);
    }
    switch (row.kind) {
    case ParamKind::Float: {
      // A thousand steps across the range, as fine as a host's slider.
      const double step = (static_cast<double>(row.maxValue) - row.minValue) / 1000.0;
      obs_properties_add_float_slider(group, row.uniformName, row.displayName, row.minValue,
                                      row.maxValue, step);
      break;
    }
    case ParamKind::Bool:
      obs_properties_add_bool(group, row.uniformName, row.displayName);
      break;
    case ParamKind::ColorRed:
      obs_properties_add_color_alpha(group, row.uniformName, row.displayName);
      break;
    default:
      break;
    }
  }
  morvanta::obs::FaceFollowStage::addProperties(
      props, data != nullptr ? static_cast<Filter*>(data)->follow.get() : nullptr);
  return props;
}

// ---------------------------------------------------------------- life

bool loadEffect(Filter& filter) {
  char* path = obs_module_file(EFFECT_FILE);
  if (path == nullptr) {
    blog(LOG_ERROR,
         "[%s] %s not found in the module's data folder; the filter shows its "
         "source unchanged",
         FILTER_NAME, EFFECT_FILE);
    return false;
  }
  char* errors = nullptr;
  filter.effect = gs_effect_create_from_file(path, &errors);
  if (filter.effect == nullptr) {
    blog(LOG_ERROR, "[%s] %s did not compile; the filter shows its source unchanged: %s",
         FILTER_NAME, path, errors != nullptr ? errors : "(no message)");
  }
  bfree(errors);
  bfree(path);
  if (filter.effect == nullptr) {
    return false;
  }
  EffectParams& p = filter.params;
  gs_effect_t* e = filter.effect;
  p.image = gs_effect_get_param_by_name(e, "image");
  p.renderSize = gs_effect_get_param_by_name(e, "RENDERSIZE");
  p.echoMode = gs_effect_get_param_by_name(e, "fxEchoMode");
  p.echoTex = gs_effect_get_param_by_name(e, "fxEchoTex");
  p.echoMap = gs_effect_get_param_by_name(e, "fxEchoMap");
  p.echoSize = gs_effect_get_param_by_name(e, "fxEchoSize");
  p.rect = gs_effect_get_param_by_name(e, "fxRect");
  p.trailUsed = gs_effect_get_param_by_name(e, "fxTrailUsed");
  p.solid = obs_get_base_effect(OBS_EFFECT_SOLID);
  p.solidColor = gs_effect_get_param_by_name(p.solid, "color");
  for (std::uint32_t i = 0; i < PARAM_COUNT; ++i) {
    p.rows[i] = morvanta::isColorTail(PARAM_SPECS[i].kind)
                    ? nullptr
                    : gs_effect_get_param_by_name(e, PARAM_SPECS[i].uniformName);
  }
  filter.input = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
  filter.trail = gs_texrender_create(GS_RGBA16F, GS_ZS_NONE);
  return true;
}

void filterDestroy(void* data) {
  auto* filter = static_cast<Filter*>(data);
  obs_enter_graphics();
  if (filter->follow) {
    filter->follow->releaseGraphics();
  }
  gs_texrender_destroy(filter->trail);
  gs_texrender_destroy(filter->input);
  gs_effect_destroy(filter->effect);
  obs_leave_graphics();
  delete filter; // outside the graphics context: it may wait for a detection
}

void filterUpdate(void* data, obs_data_t* settings) {
  auto* filter = static_cast<Filter*>(data);
  readSettings(settings, filter->values);
  filter->follow->setSettings(morvanta::obs::readFollowSettings(settings));
}

void* filterCreate(obs_data_t* settings, obs_source_t* source) {
  auto* filter = new (std::nothrow) Filter;
  if (filter == nullptr) {
    return nullptr;
  }
  filter->source = source;
  filter->follow = std::make_unique<morvanta::obs::FaceFollowStage>(source);
  obs_enter_graphics();
  loadEffect(*filter);
  obs_leave_graphics();
  filterUpdate(filter, settings);
  return filter;
}

// ---------------------------------------------------------------- frame

// What both techniques read: the picture, the output's size and the rows.
void setPassParams(const Filter& filter, gs_texture_t* picture, std::int32_t W, std::int32_t H) {
  const EffectParams& p = filter.params;
  gs_effect_set_texture(p.image, picture);
  vec2 renderSize;
  vec2_set(&renderSize, static_cast<float>(W), static_cast<float>(H));
  gs_effect_set_vec2(p.renderSize, &renderSize);
  setRowParams(p, filter.drawn);
}

// The trail pass into the filter's own half-float target: the plugin's sizes,
// the target re-made only when the trail no longer fits it. Answers the trail
// size in use, or nothing when the target could not be had.
bool drawTrail(Filter& filter, const morvanta::PixelRect& rect, std::int32_t W, std::int32_t H,
               morvanta::TrailSize& used) {
  used = morvanta::trailSize(rect.x1 - rect.x0, rect.y1 - rect.y0, TRAIL_MAX_SIDE);
  if (!morvanta::trailFits(used, filter.trailAllocated)) {
    filter.trailAllocated = morvanta::echoTargetSize(used, filter.trailAllocated, TRAIL_MAX_SIDE);
  }
  const auto width = static_cast<std::uint32_t>(filter.trailAllocated.width);
  const auto height = static_cast<std::uint32_t>(filter.trailAllocated.height);
  gs_texrender_reset(filter.trail);
  if (!gs_texrender_begin(filter.trail, width, height)) {
    filter.trailAllocated = {};
    return false;
  }
  gs_blend_state_push();
  gs_enable_blending(false);
  gs_ortho(0.0f, static_cast<float>(width), 0.0f, static_cast<float>(height), -100.0f, 100.0f);
  const morvanta::Vec4 r = morvanta::trailRectUniform(rect, W, H);
  vec4 rectValue;
  vec4_set(&rectValue, r.x, r.y, r.z, r.w);
  gs_effect_set_vec4(filter.params.rect, &rectValue);
  vec2 usedValue;
  vec2_set(&usedValue, static_cast<float>(used.J), static_cast<float>(used.K));
  gs_effect_set_vec2(filter.params.trailUsed, &usedValue);
  while (gs_effect_loop(filter.effect, "Trail")) {
    // The trail fills the top-left J x K texels of the target.
    gs_draw_sprite(nullptr, 0, static_cast<std::uint32_t>(used.J),
                   static_cast<std::uint32_t>(used.K));
  }
  gs_blend_state_pop();
  gs_texrender_end(filter.trail);
  return true;
}

// The main technique over the part of the output it can paint differently
// from the background, as the plugin's main pass does: the window and its
// outline. Outside it the output is the background: transparent, which is
// nothing drawn, or opaque black, drawn first over the whole output.
void drawShaded(const Filter& filter, gs_texture_t* picture, const morvanta::PixelRect& rect,
                std::int32_t W, std::int32_t H) {
  const morvanta::PixelRect box = morvanta::shadedBox(filter.values, rect, W, H);
  const auto width = static_cast<std::uint32_t>(W);
  const auto height = static_cast<std::uint32_t>(H);
  if (filter.values[morvanta::IDX_BLACK_BACKGROUND] > 0.5f) {
    vec4 black;
    vec4_set(&black, 0.0f, 0.0f, 0.0f, 1.0f);
    gs_effect_set_vec4(filter.params.solidColor, &black);
    while (gs_effect_loop(filter.params.solid, "Solid")) {
      gs_draw_sprite(nullptr, 0, width, height);
    }
  }
  if (box.empty()) {
    return;
  }
  // OBS counts rows from the top; the box's rows count from the bottom.
  const auto left = static_cast<std::uint32_t>(box.x0);
  const auto top = static_cast<std::uint32_t>(H - box.y1);
  gs_matrix_push();
  gs_matrix_translate3f(static_cast<float>(left), static_cast<float>(top), 0.0f);
  while (gs_effect_loop(filter.effect, "Draw")) {
    gs_draw_sprite_subregion(picture, 0, left, top, static_cast<std::uint32_t>(box.x1 - box.x0),
                             static_cast<std::uint32_t>(box.y1 - box.y0));
  }
  gs_matrix_pop();
}

void filterRender(void* data, gs_effect_t*) {
  auto* filter = static_cast<Filter*>(data);
  obs_source_t* target = obs_filter_get_target(filter->source);
  const std::uint32_t width = target != nullptr ? obs_source_get_base_width(target) : 0;
  const std::uint32_t height = target != nullptr ? obs_source_get_base_height(target) : 0;
  // A camera that has not started has no size: nothing to draw, nothing to say.
  if (filter->effect == nullptr || width == 0 || height == 0) {
    obs_source_skip_video_filter(filter->source);
    return;
  }

  // The source through OBS's filter path, into a texture of its own size.
  gs_texrender_reset(filter->input);
  if (!gs_texrender_begin(filter->input, width, height)) {
    obs_source_skip_video_filter(filter->source);
    return;
  }
  gs_blend_state_push();
  gs_blend_function(GS_BLEND_ONE, GS_BLEND_ZERO);
  vec4 clear;
  vec4_zero(&clear);
  gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
  gs_ortho(0.0f, static_cast<float>(width), 0.0f, static_cast<float>(height), -100.0f, 100.0f);
  // When OBS cannot begin (no target or parent any more), it has said so or
  // drawn the source itself, and the filter draws nothing over it.
  const bool begun =
      obs_source_process_filter_begin(filter->source, GS_RGBA, OBS_ALLOW_DIRECT_RENDERING);
  if (begun) {
    obs_source_process_filter_end(filter->source, obs_get_base_effect(OBS_EFFECT_DEFAULT), width,
                                  height);
  }
  gs_blend_state_pop();
  gs_texrender_end(filter->input);
  if (!begun) {
    return;
  }
  gs_texture_t* picture = gs_texrender_get_texture(filter->input);

  const auto W = static_cast<std::int32_t>(width);
  const auto H = static_cast<std::int32_t>(height);
  const morvanta::PixelRect rect = morvanta::windowPixelRect(filter->values, W, H);
  EchoMode mode = morvanta::chooseEchoMode(filter->values, rect);

  const bool previousSrgb = gs_framebuffer_srgb_enabled();
  gs_enable_framebuffer_srgb(false);
  filter->drawn = filter->values;
  filter->follow->frame(picture, width, height, filter->drawn);
  morvanta::TrailSize used;
  if (mode == EchoMode::Trail) {
    setPassParams(*filter, picture, W, H);
    if (!drawTrail(*filter, rect, W, H, used)) {
      mode = EchoMode::Inline;
    }
  }
  // OBS forgets every parameter's value when a technique ends, so the main
  // technique gets them all again.
  const EffectParams& p = filter->params;
  setPassParams(*filter, picture, W, H);
  // The trail's uniforms are read only in Trail mode, but OBS wants every
  // parameter of a technique set on every draw.
  morvanta::Vec4 map;
  morvanta::Vec4 size;
  if (mode == EchoMode::Trail) {
    map = morvanta::echoMapUniform(rect, used);
    size = morvanta::echoSizeUniform(used, filter->trailAllocated);
  }
  gs_effect_set_texture(p.echoTex, mode == EchoMode::Trail ? gs_texrender_get_texture(filter->trail)
                                                           : nullptr);
  vec4 value;
  vec4_set(&value, map.x, map.y, map.z, map.w);
  gs_effect_set_vec4(p.echoMap, &value);
  vec4_set(&value, size.x, size.y, size.z, size.w);
  gs_effect_set_vec4(p.echoSize, &value);
  gs_effect_set_float(p.echoMode, static_cast<float>(static_cast<int>(mode)));
  drawShaded(*filter, picture, rect, W, H);
  filter->follow->drawDetection(filter->drawn, width, height);
  gs_enable_framebuffer_srgb(previousSrgb);
}

const char* filterName(void*) {
  return FILTER_NAME;
}

obs_source_info filterInfo() {
  obs_source_info info{};
  info.id = FILTER_ID;
  info.type = OBS_SOURCE_TYPE_FILTER;
  info.output_flags = OBS_SOURCE_VIDEO;
  info.get_name = filterName;
  info.create = filterCreate;
  info.destroy = filterDestroy;
  info.update = filterUpdate;
  info.get_defaults = filterDefaults;
  info.get_properties = filterProperties;
  info.video_render = filterRender;
  return info;
}

} // namespace

MODULE_EXPORT const char* obs_module_description(void) {
  return "Kiv Morvanta: a tritone face window with a sliding echo, as a video filter";
}

MODULE_EXPORT const char* obs_module_name(void) {
  return FILTER_NAME;
}

namespace {

// One line in OBS's log at load, so a user's log shows which build is
// installed and whether its effect compiles on this machine's renderer: a
// filter whose effect does not compile shows its source unchanged. OBS has
// its renderer running when it loads modules; libobs keeps a compiled
// effect file, so the filters made later do not compile it again.
void logLoad() {
  char* path = obs_module_file(EFFECT_FILE);
  if (path == nullptr) {
    blog(LOG_ERROR,
         "[%s] morvanta-obs %s loaded; %s is not in the module's data folder, so the "
         "filter shows its source unchanged",
         FILTER_NAME, MORVANTA_VERSION, EFFECT_FILE);
    return;
  }
  obs_enter_graphics();
  if (gs_get_context() == nullptr) {
    blog(LOG_INFO,
         "[%s] morvanta-obs %s loaded; no renderer yet, its effect compiles with the "
         "first filter",
         FILTER_NAME, MORVANTA_VERSION);
  } else {
    char* errors = nullptr;
    gs_effect_t* effect = gs_effect_create_from_file(path, &errors);
    if (effect != nullptr) {
      blog(LOG_INFO, "[%s] morvanta-obs %s loaded; its effect compiled (%s)", FILTER_NAME,
           MORVANTA_VERSION, path);
    } else {
      blog(LOG_ERROR,
           "[%s] morvanta-obs %s loaded; its effect %s did not compile, so the filter shows "
           "its source unchanged: %s",
           FILTER_NAME, MORVANTA_VERSION, path, errors != nullptr ? errors : "(no message)");
    }
    gs_effect_destroy(effect);
    bfree(errors);
  }
  obs_leave_graphics();
  bfree(path);
}

} // namespace

bool obs_module_load(void) {
  const obs_source_info info = filterInfo();
  obs_register_source(&info);
  logLoad();
  return true;
}
