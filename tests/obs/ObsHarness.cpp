/*
 * Runs a real libobs inside a test process: starts it on an X display with the module under test,
 * feeds it still pictures and clock-driven clips through two input sources of its own, and reads
 * drawn frames back as RGBA pixels, bottom row first. Settings carry only a generated key; the
 * pixels and scripts wait in a map under that key until the source being created takes them out.
 * Sources and filters need startObs to have succeeded, and are to be released before stopObs. Log
 * lines gather in two buffers under one lock, and reading a buffer empties it.
 */
#include "tests/obs/ObsHarness.h"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <link.h>
#include <obs-nix-platform.h>
#include <util/platform.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace morvanta::obstest {

namespace {

// Guards both log buffers below: libobs logs from its own threads as well as from the test's.
std::mutex logMutex;
std::string problems;
// Every line whatever its level, so a warning lands both here and in the problems; taking one
// buffer leaves the other as it is.
std::string everything;
Display* display = nullptr;

void logHandler(int level, const char* format, va_list args, void*) {
  char line[4096];
  // A message longer than 4095 characters is cut there, the last byte being the terminator.
  std::vsnprintf(line, sizeof line, format, args);
  const std::lock_guard<std::mutex> lock(logMutex);
  everything += line;
  everything += '\n';
  // Graver levels have lower numbers in libobs (error 100, warning 200, info 300), so this keeps
  // warnings and errors and leaves out info and debug lines.
  if (level <= LOG_WARNING) {
    problems += line;
    problems += '\n';
  }
}

// ---------------------------------------------------------------- the picture source

struct Picture {
  obs_source_t* self = nullptr;
  // Owned by this struct, and touched only inside the graphics context; null while there is
  // nothing to draw.
  gs_texture_t* texture = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Pictures handed to sources by name: obs_data carries no pixels.
std::map<std::string, host::Rgba8Image> pending;

// A texture of `image`, inside the graphics context; null for an empty one.
gs_texture_t* createTexture(const host::Rgba8Image& image) {
  if (image.width <= 0 || image.height <= 0) {
    return nullptr;
  }
  // OBS keeps a texture's top row first.
  std::vector<std::uint8_t> topFirst(image.rgba.size());
  const std::size_t row = static_cast<std::size_t>(image.width) * 4;
  for (int y = 0; y < image.height; ++y) {
    // Turns the rows over: in a picture 360 rows high, y = 0 copies row 359, the top one, and y =
    // 359 copies row 0.
    std::copy_n(image.row(image.height - 1 - y), row, topFirst.data() + row * y);
  }
  // One mip level, so the array of level pointers is this single pointer. The pixels are uploaded
  // during the call, and the local buffer may go afterwards.
  const std::uint8_t* data = topFirst.data();
  return gs_texture_create(static_cast<std::uint32_t>(image.width),
                           static_cast<std::uint32_t>(image.height), GS_RGBA, 1, &data, 0);
}

// Replaces the texture within one stay in the graphics context, so no frame is drawn between the
// old one's end and the new one's making. The first upload destroys a null texture, which libobs
// accepts.
void upload(Picture& p, const host::Rgba8Image& image) {
  obs_enter_graphics();
  gs_texture_destroy(p.texture);
  p.texture = createTexture(image);
  obs_leave_graphics();
  p.width = static_cast<std::uint32_t>(image.width);
  p.height = static_cast<std::uint32_t>(image.height);
}

void pictureUpdate(void* data, obs_data_t* settings) {
  auto* p = static_cast<Picture*>(data);
  // A key is good for one use: once its picture is uploaded the entry is gone, and a later update
  // with the same settings finds nothing and keeps the texture.
  const auto found = pending.find(obs_data_get_string(settings, "picture"));
  if (found != pending.end()) {
    upload(*p, found->second);
    pending.erase(found);
  }
}

void* pictureCreate(obs_data_t* settings, obs_source_t* source) {
  auto* p = new Picture;
  p->self = source;
  // libobs gives the first settings to create and does not follow with an update, so the picture
  // is fetched here.
  pictureUpdate(p, settings);
  return p;
}

void pictureDestroy(void* data) {
  auto* p = static_cast<Picture*>(data);
  obs_enter_graphics();
  gs_texture_destroy(p->texture);
  obs_leave_graphics();
  delete p;
}

// The effect passed in is ignored: a custom-draw source picks its own. The texture has to be set
// before the loop, which uploads the parameters as each pass begins.
void pictureRender(void* data, gs_effect_t*) {
  auto* p = static_cast<Picture*>(data);
  if (p->texture == nullptr) {
    return;
  }
  gs_effect_t* effect = obs_get_base_effect(OBS_EFFECT_DEFAULT);
  gs_effect_set_texture(gs_effect_get_param_by_name(effect, "image"), p->texture);
  while (gs_effect_loop(effect, "Draw")) {
    gs_draw_sprite(p->texture, 0, p->width, p->height);
  }
}

std::uint32_t pictureWidth(void* data) {
  return static_cast<Picture*>(data)->width;
}
std::uint32_t pictureHeight(void* data) {
  return static_cast<Picture*>(data)->height;
}
const char* pictureName(void*) {
  return "Morvanta test picture";
}

void registerPictureSource() {
  obs_source_info info{};
  info.id = "morvanta_test_picture";
  info.type = OBS_SOURCE_TYPE_INPUT;
  // Custom draw makes libobs call the render function with no effect already running; without it
  // the effect loops there would start inside another one.
  info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_CUSTOM_DRAW;
  info.get_name = pictureName;
  info.create = pictureCreate;
  info.destroy = pictureDestroy;
  info.update = pictureUpdate;
  info.video_render = pictureRender;
  info.get_width = pictureWidth;
  info.get_height = pictureHeight;
  obs_register_source(&info);
}

int pictureCounter = 0;

// ---------------------------------------------------------------- the clip source

struct Clip {
  obs_source_t* self = nullptr;
  gs_texture_t* face = nullptr;
  std::uint32_t faceWidth = 0;
  std::uint32_t faceHeight = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double fps = 30;
  ClipScript script;
  // Read by the render function and rewritten by restartClip, both inside the graphics context.
  std::uint64_t start = 0; // os_gettime_ns
  std::mutex mutex;        // the last frame, read from the test's thread
  ClipFrame last;
};

// What a clip is made of, handed over by name as pictures are.
struct PendingClip {
  host::Rgba8Image face;
  int width = 0;
  int height = 0;
  double fps = 30;
  ClipScript script;
};
std::map<std::string, PendingClip> pendingClips;
int clipCounter = 0;

// The only place a clip gets its content, as the source has no update function. With an unknown
// key the face stays null and the size zero, and nothing is drawn.
void* clipCreate(obs_data_t* settings, obs_source_t* source) {
  auto* c = new Clip;
  c->self = source;
  const auto found = pendingClips.find(obs_data_get_string(settings, "clip"));
  if (found != pendingClips.end()) {
    // Refers into the map, so it must not be used once the entry is erased below.
    const PendingClip& p = found->second;
    c->width = static_cast<std::uint32_t>(p.width);
    c->height = static_cast<std::uint32_t>(p.height);
    c->fps = p.fps;
    c->script = p.script;
    obs_enter_graphics();
    c->face = createTexture(p.face);
    obs_leave_graphics();
    c->faceWidth = static_cast<std::uint32_t>(p.face.width);
    c->faceHeight = static_cast<std::uint32_t>(p.face.height);
    pendingClips.erase(found);
  }
  // Taken last, so that the texture's upload uses up none of the clip's time.
  c->start = os_gettime_ns();
  return c;
}

void clipDestroy(void* data) {
  auto* c = static_cast<Clip*>(data);
  obs_enter_graphics();
  gs_texture_destroy(c->face);
  obs_leave_graphics();
  delete c;
}

// Draws by the clock, not by counting calls: a slow machine skips frames of the clip and a quick
// one draws the same frame several times. What was drawn is kept for lastClipFrame, so a test
// compares against the very frame the filter was given.
void clipRender(void* data, gs_effect_t*) {
  auto* c = static_cast<Clip*>(data);
  if (c->face == nullptr || !c->script) {
    return;
  }
  // The frame on screen now: the clip's frames fall at whole multiples of
  // its frame time from its start.
  const double elapsed = static_cast<double>(os_gettime_ns() - c->start) * 1e-9;
  ClipFrame frame;
  // At 30 frames a second, 2.05 s gives 61.5, so frame 61, whose time is 2.033 s. The script is
  // asked for that time, not for the elapsed one, so each drawing of a frame has the same pastes.
  frame.index = static_cast<long long>(std::floor(elapsed * c->fps));
  frame.time = static_cast<double>(frame.index) / c->fps;
  frame.pastes = c->script(frame.time);

  gs_effect_t* solid = obs_get_base_effect(OBS_EFFECT_SOLID);
  vec4 background;
  // In bytes this is 82, 92, 107, the background on which the follow test measures where the
  // detector sees the face; the two have to change together.
  vec4_set(&background, 0.32f, 0.36f, 0.42f, 1.0f);
  gs_effect_set_vec4(gs_effect_get_param_by_name(solid, "color"), &background);
  while (gs_effect_loop(solid, "Solid")) {
    gs_draw_sprite(nullptr, 0, c->width, c->height);
  }
  gs_effect_t* effect = obs_get_base_effect(OBS_EFFECT_DEFAULT);
  const double W = c->width;
  const double H = c->height;
  for (const Paste& paste : frame.pastes) {
    // A paste is placed by its centre, y counted from the bottom. With a square face in 640 x 360,
    // a paste at (0.35, 0.45) of height 0.6 is 216 pixels each way, its left edge at 224 - 108 =
    // 116 and its top at 198 - 108 = 90.
    const double h = paste.height * H;
    const double w = h * c->faceWidth / c->faceHeight;
    gs_matrix_push();
    // OBS counts rows from the top.
    gs_matrix_translate3f(static_cast<float>(paste.x * W - w / 2),
                          static_cast<float>((1.0 - paste.y) * H - h / 2), 0.0f);
    gs_effect_set_texture(gs_effect_get_param_by_name(effect, "image"), c->face);
    while (gs_effect_loop(effect, "Draw")) {
      // The size is rounded to whole pixels, the position is not: a height of 0.48 in 360 rows is
      // 172.8, drawn as 173.
      gs_draw_sprite(c->face, 0, static_cast<std::uint32_t>(std::lround(w)),
                     static_cast<std::uint32_t>(std::lround(h)));
    }
    gs_matrix_pop();
  }
  // Locked only for the handover, after the drawing, so a reader never waits for a frame to be
  // drawn nor sees half of one's pastes.
  const std::lock_guard<std::mutex> lock(c->mutex);
  c->last = std::move(frame);
}

std::uint32_t clipWidth(void* data) {
  return static_cast<Clip*>(data)->width;
}
std::uint32_t clipHeight(void* data) {
  return static_cast<Clip*>(data)->height;
}
const char* clipName(void*) {
  return "Morvanta test clip";
}

void registerClipSource() {
  obs_source_info info{};
  info.id = "morvanta_test_clip";
  info.type = OBS_SOURCE_TYPE_INPUT;
  info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_CUSTOM_DRAW;
  info.get_name = clipName;
  info.create = clipCreate;
  info.destroy = clipDestroy;
  info.video_render = clipRender;
  info.get_width = clipWidth;
  info.get_height = clipHeight;
  obs_register_source(&info);
}

// Mesa's OpenGL driver (dri/*_dri.so) is unloaded when libobs shuts its
// renderer down. What the driver still holds then is reachable only from
// its own globals, gone with it, and LeakSanitizer would report it as this
// process's leak (112 bytes, Mesa's). Holding one more reference keeps the
// driver loaded to the end, where the leak checker sees it as reachable; it
// does not hide anything of the filter's, which is no driver.
int holdDriver(dl_phdr_info* info, std::size_t, void*) {
  if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, "/dri/") != nullptr) {
    // RTLD_NOLOAD loads nothing new, it only adds a reference to a library already in the process.
    // The handle is dropped, so that reference is never given back.
    dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD);
  }
  // Zero lets the walk go on to the next library; any other value would end it.
  return 0;
}

void keepDriversLoaded() {
  dl_iterate_phdr(holdDriver, nullptr);
}

} // namespace

// Returns an empty string once everything is up, otherwise what failed first, with the logged
// warnings and errors where libobs may have said why. Those are then gone from the buffer.
std::string startObs(const std::string& modulePath, const std::string& dataPath,
                     std::uint32_t fps) {
  base_set_log_handler(logHandler, nullptr);
  display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    return "no X display (run it with tests/obs/with-xvfb.sh)";
  }
  // libobs reads the platform and the display while it starts, so both are set before obs_startup.
  obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
  obs_set_nix_platform_display(display);
  if (!obs_startup("en-US", nullptr, nullptr)) {
    return "obs_startup failed";
  }
  obs_video_info ovi{};
  ovi.graphics_module = "libobs-opengl";
  ovi.fps_num = fps;
  ovi.fps_den = 1;
  ovi.base_width = ovi.output_width = 1920;
  ovi.base_height = ovi.output_height = 1080;
  ovi.output_format = VIDEO_FORMAT_RGBA;
  ovi.gpu_conversion = true;
  ovi.colorspace = VIDEO_CS_709;
  ovi.range = VIDEO_RANGE_FULL;
  ovi.scale_type = OBS_SCALE_BILINEAR;
  const int video = obs_reset_video(&ovi);
  if (video != OBS_VIDEO_SUCCESS) {
    return "obs_reset_video failed with " + std::to_string(video) + ": " + takeLoggedProblems();
  }
  // Has to follow obs_reset_video, which loads the OpenGL driver; earlier there would be none to
  // hold.
  keepDriversLoaded();
  registerPictureSource();
  registerClipSource();
  obs_module_t* module = nullptr;
  const int opened = obs_open_module(&module, modulePath.c_str(), dataPath.c_str());
  if (opened != MODULE_SUCCESS) {
    return "obs_open_module(" + modulePath + ") failed with " + std::to_string(opened) + ": " +
           takeLoggedProblems();
  }
  // Opening only loads the library; this runs its load function, where a module registers its
  // sources, so addFilter can work only after it.
  if (!obs_init_module(module)) {
    return "obs_init_module failed: " + takeLoggedProblems();
  }
  return "";
}

void stopObs() {
  // libobs renders through this display connection, so it shuts down before the connection is
  // closed.
  obs_shutdown();
  if (display != nullptr) {
    XCloseDisplay(display);
    display = nullptr;
  }
}

std::string takeLoggedProblems() {
  const std::lock_guard<std::mutex> lock(logMutex);
  std::string out;
  out.swap(problems);
  return out;
}

std::string takeLog() {
  const std::lock_guard<std::mutex> lock(logMutex);
  std::string out;
  out.swap(everything);
  return out;
}

obs_source_t* createPictureSource(const char* name, const host::Rgba8Image& picture) {
  const std::string key = "picture-" + std::to_string(++pictureCounter);
  // Stored before the source is created, because its create function looks the key up during that
  // call.
  pending[key] = picture;
  obs_data_t* settings = obs_data_create();
  obs_data_set_string(settings, "picture", key.c_str());
  obs_source_t* source = obs_source_create("morvanta_test_picture", name, settings, nullptr);
  obs_data_release(settings);
  return source;
}

void setPicture(obs_source_t* source, const host::Rgba8Image& picture) {
  // Straight to the source: OBS defers a video source's update to its video
  // thread's next tick, and the next frame must show the new picture.
  upload(*static_cast<Picture*>(obs_obj_get_data(source)), picture);
}

obs_source_t* createClipSource(const char* name, int width, int height, double fps,
                               const host::Rgba8Image& face, ClipScript script) {
  const std::string key = "clip-" + std::to_string(++clipCounter);
  pendingClips[key] = PendingClip{face, width, height, fps, std::move(script)};
  obs_data_t* settings = obs_data_create();
  obs_data_set_string(settings, "clip", key.c_str());
  obs_source_t* source = obs_source_create("morvanta_test_clip", name, settings, nullptr);
  obs_data_release(settings);
  return source;
}

// The clip counts from frame 0 again, but lastClipFrame still answers with the frame drawn before
// the restart until another is drawn.
void restartClip(obs_source_t* source) {
  auto* c = static_cast<Clip*>(obs_obj_get_data(source));
  obs_enter_graphics(); // no frame of it is being drawn meanwhile
  c->start = os_gettime_ns();
  obs_leave_graphics();
}

// Returns a copy made under the lock; before the first drawing it is a default ClipFrame.
ClipFrame lastClipFrame(obs_source_t* source) {
  auto* c = static_cast<Clip*>(obs_obj_get_data(source));
  const std::lock_guard<std::mutex> lock(c->mutex);
  return c->last;
}

host::Rgba8Image portraitFace(const std::string& path) {
  std::string error;
  const host::Rgba8Image portrait = host::loadImageRgba8(path, error);
  // 144 x 144 pixels from the top-left corner (40, 0); rows are kept bottom
  // first.
  constexpr int SIDE = 144;
  constexpr int LEFT = 40;
  // An image too small for the cut gives an empty picture, of which createTexture makes no
  // texture.
  if (portrait.width < LEFT + SIDE || portrait.height < SIDE) {
    return host::Rgba8Image(0, 0);
  }
  host::Rgba8Image out(SIDE, SIDE);
  for (int y = 0; y < SIDE; ++y) {
    // With rows bottom first, the top 144 are the last ones: in a portrait 200 rows high, y = 0
    // reads row 56 and y = 143 reads row 199, the top.
    std::copy_n(portrait.row(portrait.height - SIDE + y) + LEFT * 4, SIDE * 4, out.row(y));
  }
  return out;
}

// Returns null for text that is not valid JSON. The settings go in at creation, so they hold from
// the first frame without waiting for a deferred update. The caller keeps a reference beside the
// source's own and gives it up through removeFilter.
obs_source_t* addFilter(obs_source_t* source, const std::string& json) {
  obs_data_t* settings = obs_data_create_from_json(json.c_str());
  if (settings == nullptr) {
    return nullptr;
  }
  obs_source_t* filter = obs_source_create("morvanta_filter", "Morvanta", settings, nullptr);
  obs_data_release(settings);
  obs_source_filter_add(source, filter);
  return filter;
}

void removeFilter(obs_source_t* source, obs_source_t* filter) {
  // Detached first, which drops the source's reference; the release then drops the caller's.
  obs_source_filter_remove(source, filter);
  obs_source_release(filter);
}

// Draws the source once into an off-screen target and waits for its pixels. The graphics context
// is held throughout, so the video thread cannot draw meanwhile, and the source's render function
// runs on the calling thread.
host::Rgba8Image renderFrame(obs_source_t* source, std::uint32_t width, std::uint32_t height,
                             Draw draw) {
  host::Rgba8Image out(static_cast<int>(width), static_cast<int>(height));
  obs_enter_graphics();
  gs_texrender_t* target = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
  gs_stagesurf_t* stage = gs_stagesurface_create(width, height, GS_RGBA);
  if (gs_texrender_begin(target, width, height)) {
    vec4 clear;
    vec4_zero(&clear);
    gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
    // Puts row 0 at the top, as OBS counts rows.
    gs_ortho(0.0f, static_cast<float>(width), 0.0f, static_cast<float>(height), -100.0f, 100.0f);
    gs_blend_state_push();
    if (draw == Draw::Straight) {
      // Writes the source's colour and alpha as they are, replacing the cleared target; the other
      // branch blends by alpha as OBS does by default.
      gs_blend_function(GS_BLEND_ONE, GS_BLEND_ZERO);
    } else {
      gs_reset_blend_state();
    }
    obs_source_video_render(source);
    gs_blend_state_pop();
    gs_texrender_end(target);
    gs_stage_texture(stage, gs_texrender_get_texture(target));
    std::uint8_t* data = nullptr;
    std::uint32_t linesize = 0;
    if (gs_stagesurface_map(stage, &data, &linesize)) {
      for (std::uint32_t y = 0; y < height; ++y) {
        // Mapped rows may be padded, so the source steps by linesize while only width * 4 bytes
        // are copied. The rows are turned over on the way: of 360, the first goes to row 359.
        std::copy_n(data + static_cast<std::size_t>(linesize) * y, width * 4,
                    out.row(static_cast<int>(height - 1 - y)));
      }
      gs_stagesurface_unmap(stage);
    }
  }
  gs_stagesurface_destroy(stage);
  gs_texrender_destroy(target);
  obs_leave_graphics();
  return out;
}

host::Rgba8Image solidPicture(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                              std::uint8_t a) {
  host::Rgba8Image out(width, height);
  for (std::size_t i = 0; i < out.rgba.size(); i += 4) {
    out.rgba[i] = r;
    out.rgba[i + 1] = g;
    out.rgba[i + 2] = b;
    out.rgba[i + 3] = a;
  }
  return out;
}

// Bilinear: each output pixel mixes the four source pixels around its centre. The picture must
// have at least one row and one column, or the clamps have no valid range.
host::Rgba8Image scaledPicture(const host::Rgba8Image& picture, int width, int height) {
  host::Rgba8Image out(width, height);
  for (int y = 0; y < height; ++y) {
    // Maps pixel centres, not corners. From 144 rows to 216, y = 100 gives 100.5 * 144 / 216 - 0.5
    // = 66.5, half of row 66 and half of row 67; y = 0 gives -0.17, held at 0, and y = 215 gives
    // 143.17, held at 143.
    const double sy =
        std::clamp((y + 0.5) * picture.height / height - 0.5, 0.0, picture.height - 1.0);
    const int y0 = static_cast<int>(sy);
    const int y1 = std::min(y0 + 1, picture.height - 1);
    const double fy = sy - y0;
    for (int x = 0; x < width; ++x) {
      const double sx =
          std::clamp((x + 0.5) * picture.width / width - 0.5, 0.0, picture.width - 1.0);
      const int x0 = static_cast<int>(sx);
      const int x1 = std::min(x0 + 1, picture.width - 1);
      const double fx = sx - x0;
      for (int c = 0; c < 4; ++c) {
        const double top =
            picture.row(y0)[x0 * 4 + c] * (1 - fx) + picture.row(y0)[x1 * 4 + c] * fx;
        const double bottom =
            picture.row(y1)[x0 * 4 + c] * (1 - fx) + picture.row(y1)[x1 * 4 + c] * fx;
        // The weights add up to one, so the mix of bytes stays within 0 to 255; rounding rather
        // than cutting off keeps an even area at its own value.
        out.row(y)[x * 4 + c] =
            static_cast<std::uint8_t>(std::lround(top * (1 - fy) + bottom * fy));
      }
    }
  }
  return out;
}

} // namespace morvanta::obstest
