#include "obs/FaceFollowStage.h"

#include "face/FaceDetector.h"

#include <util/platform.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>

namespace morvanta::obs {

namespace {

constexpr const char* LOG_NAME = "Kiv Morvanta";

// The grey copy: luma of four bilinear taps spread over the footprint of one
// grey pixel, so that a picture reduced three to six times is averaged, not
// point-sampled into aliasing that a cascade takes for edges. The weights
// are those OpenCV's own RGBA-to-grey uses, on the same encoded values.
constexpr const char* GREY_EFFECT = R"(
uniform float4x4 ViewProj;
uniform texture2d image;
uniform float2 footprint;

sampler_state linearClamp {
  Filter = Linear;
  AddressU = Clamp;
  AddressV = Clamp;
};

struct VertData {
  float4 pos : POSITION;
  float2 uv : TEXCOORD0;
};

VertData VSGrey(VertData v) {
  VertData o;
  o.pos = mul(float4(v.pos.xyz, 1.0), ViewProj);
  o.uv = v.uv;
  return o;
}

float luma(float2 uv) {
  return dot(image.Sample(linearClamp, uv).rgb, float3(0.299, 0.587, 0.114));
}

float4 PSGrey(VertData v) : TARGET {
  float2 d = footprint * 0.25;
  float y = 0.25 * (luma(v.uv + float2(-d.x, -d.y)) + luma(v.uv + float2(d.x, -d.y)) +
                    luma(v.uv + float2(-d.x, d.y)) + luma(v.uv + float2(d.x, d.y)));
  return float4(y, y, y, 1.0);
}

technique Draw {
  pass {
    vertex_shader = VSGrey(v);
    pixel_shader = PSGrey(v);
  }
}
)";

// While a face is followed, the detector searches only around it (a small
// part of a whole search's cost); every this many runs, and after any run
// that found nothing, it searches the whole picture for faces coming in.
constexpr long long WHOLE_SEARCH_EVERY = 10;
// At most this many searches a second: a face moves little in a thirtieth
// of a second (the follower leads it by its speed over the gap), and more
// searches would only take cores from OBS and its encoder.
constexpr double MAX_SEARCHES_PER_SECOND = 30.0;

// The face rows following moves and the window geometry reads, resolved at
// compile time: a renamed row fails the build instead of indexing past the
// table.
constexpr std::uint32_t IDX_FACE_X = findParamIndex("faceX");
constexpr std::uint32_t IDX_FACE_Y = findParamIndex("faceY");
constexpr std::uint32_t IDX_FACE_SIZE = findParamIndex("faceSize");
constexpr std::uint32_t IDX_FACE_ANCHOR = findParamIndex("faceAnchor");
constexpr std::uint32_t IDX_FLIP_FACE = findParamIndex("flipFace");
static_assert(IDX_FACE_X < PARAM_COUNT && PARAM_SPECS[IDX_FACE_X].kind == ParamKind::Float);
static_assert(IDX_FACE_Y < PARAM_COUNT && PARAM_SPECS[IDX_FACE_Y].kind == ParamKind::Float);
static_assert(IDX_FACE_SIZE < PARAM_COUNT && PARAM_SPECS[IDX_FACE_SIZE].kind == ParamKind::Float);
static_assert(IDX_FACE_ANCHOR < PARAM_COUNT &&
              PARAM_SPECS[IDX_FACE_ANCHOR].kind == ParamKind::Float);
static_assert(IDX_FLIP_FACE < PARAM_COUNT && PARAM_SPECS[IDX_FLIP_FACE].kind == ParamKind::Bool);

double seconds() {
  return static_cast<double>(os_gettime_ns()) * 1e-9;
}

double numberOr(obs_data_t* settings, const char* key, double fallback) {
  obs_data_item_t* item = obs_data_item_byname(settings, key);
  if (item == nullptr) {
    return fallback;
  }
  double value = fallback;
  if (obs_data_item_gettype(item) == OBS_DATA_NUMBER) {
    value = obs_data_item_numtype(item) == OBS_DATA_NUM_INT
                ? static_cast<double>(obs_data_item_get_int(item))
                : obs_data_item_get_double(item);
  }
  obs_data_item_release(&item);
  return std::isfinite(value) ? value : fallback;
}

bool boolOr(obs_data_t* settings, const char* key, bool fallback) {
  obs_data_item_t* item = obs_data_item_byname(settings, key);
  if (item == nullptr) {
    return fallback;
  }
  const bool value =
      obs_data_item_gettype(item) == OBS_DATA_BOOLEAN ? obs_data_item_get_bool(item) : fallback;
  obs_data_item_release(&item);
  return value;
}

} // namespace

// ---------------------------------------------------------------- the detector's thread

// The detector on a thread of its own. The render thread hands it a grey
// frame and takes its answer through a lock it only tries; the thread holds
// that lock only to swap buffers, never while it searches.
class FaceDetectorThread {
public:
  struct Answer {
    double time = 0; // of the frame searched
    std::uint32_t generation = 0;
    double seconds = 0; // the search's own time
    std::vector<face::Face> faces;
  };

  explicit FaceDetectorThread(std::string modelPath)
      : modelPath_(std::move(modelPath)), thread_([this] { work(); }) {}

  // Why join rather than detach: a detached thread could still be running
  // the module's code when OBS unloads the module (at shutdown, right after
  // the last filter goes). The thread checks for the stop between searches,
  // so the join waits for one search (or the cascade's loading) at most.
  ~FaceDetectorThread() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  FaceDetectorThread(const FaceDetectorThread&) = delete;
  FaceDetectorThread& operator=(const FaceDetectorThread&) = delete;

  // Ready for a frame: the model is loaded and nothing is being searched.
  bool idle() const { return ready_.load(std::memory_order_acquire); }
  // The model could not be loaded: say so once, follow nothing.
  bool failed(std::string& error) {
    if (!failed_.load(std::memory_order_acquire)) {
      return false;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    error = error_;
    return true;
  }

  // Copies a grey frame (rows top first) for the thread; false when the
  // thread is not idle or holds the lock just now.
  bool tryHandOver(const std::uint8_t* grey, int width, int height, std::uint32_t stride,
                   double time, std::uint32_t generation, const std::optional<face::Face>& near) {
    if (!idle()) {
      return false;
    }
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
      return false;
    }
    const std::size_t row = static_cast<std::size_t>(width);
    job_.resize(row * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
      std::memcpy(job_.data() + row * static_cast<std::size_t>(y),
                  grey + static_cast<std::size_t>(stride) * static_cast<std::size_t>(y), row);
    }
    jobWidth_ = width;
    jobHeight_ = height;
    jobTime_ = time;
    jobGeneration_ = generation;
    jobNear_ = near;
    hasJob_ = true;
    ready_.store(false, std::memory_order_release);
    lock.unlock();
    wake_.notify_one();
    return true;
  }

  // The newest answer not yet taken.
  bool tryTake(Answer& answer) {
    if (!answered_.load(std::memory_order_acquire)) {
      return false;
    }
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock() || !hasAnswer_) {
      return false;
    }
    std::swap(answer, answer_);
    hasAnswer_ = false;
    answered_.store(false, std::memory_order_release);
    return true;
  }

private:
  void work() {
    std::string error;
    std::unique_ptr<face::FaceDetector> detector = face::FaceDetector::open(modelPath_, error);
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!detector) {
        error_ = error;
        failed_.store(true, std::memory_order_release);
        return;
      }
    }
    ready_.store(true, std::memory_order_release);
    std::vector<std::uint8_t> grey;
    Answer answer;
    for (;;) {
      int width = 0;
      int height = 0;
      std::optional<face::Face> near;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || hasJob_; });
        if (stopping_) {
          return;
        }
        std::swap(grey, job_);
        width = jobWidth_;
        height = jobHeight_;
        near = jobNear_;
        answer.time = jobTime_;
        answer.generation = jobGeneration_;
        hasJob_ = false;
      }
      const auto start = std::chrono::steady_clock::now();
      answer.faces = detector->detect(face::GreyView{grey.data(), width, height, width}, near);
      answer.seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        std::swap(answer, answer_);
        hasAnswer_ = true;
      }
      answered_.store(true, std::memory_order_release);
      ready_.store(true, std::memory_order_release);
    }
  }

  const std::string modelPath_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::string error_;
  std::vector<std::uint8_t> job_;
  int jobWidth_ = 0;
  int jobHeight_ = 0;
  double jobTime_ = 0;
  std::uint32_t jobGeneration_ = 0;
  std::optional<face::Face> jobNear_;
  bool hasJob_ = false;
  Answer answer_;
  bool hasAnswer_ = false;
  std::atomic<bool> ready_{false};
  std::atomic<bool> failed_{false};
  std::atomic<bool> answered_{false};
  std::thread thread_; // last: started once the rest is made
};

// ---------------------------------------------------------------- settings and properties

void followDefaults(obs_data_t* settings) {
  const FollowSettings d;
  obs_data_set_default_bool(settings, FOLLOW_FACE, d.on);
  obs_data_set_default_double(settings, FOLLOW_RESPONSE, d.responsiveness);
  obs_data_set_default_double(settings, FOLLOW_HOLD, d.holdSeconds);
  obs_data_set_default_int(settings, FOLLOW_CHOICE, static_cast<long long>(d.choice));
  obs_data_set_default_bool(settings, SHOW_DETECTION, d.showDetection);
}

FollowSettings readFollowSettings(obs_data_t* settings) {
  const FollowSettings d;
  FollowSettings s;
  s.on = boolOr(settings, FOLLOW_FACE, d.on);
  s.responsiveness = std::clamp(numberOr(settings, FOLLOW_RESPONSE, d.responsiveness), 0.0, 1.0);
  s.holdSeconds = std::clamp(numberOr(settings, FOLLOW_HOLD, d.holdSeconds), 0.0, MAX_HOLD_SECONDS);
  s.choice = numberOr(settings, FOLLOW_CHOICE, 0.0) == 1.0 ? face::FaceChoice::Largest
                                                           : face::FaceChoice::Nearest;
  s.showDetection = boolOr(settings, SHOW_DETECTION, d.showDetection);
  return s;
}

namespace {

bool resetClicked(obs_properties_t*, obs_property_t*, void* data) {
  if (data != nullptr) {
    static_cast<FaceFollowStage*>(data)->requestReset();
  }
  return false; // nothing in the properties changes
}

} // namespace

void FaceFollowStage::addProperties(obs_properties_t* props, FaceFollowStage* stage) {
  obs_properties_t* group = obs_properties_create();
  obs_properties_add_group(props, FOLLOW_GROUP, "Follow Face", OBS_GROUP_NORMAL, group);
  std::string missing;
  if (!face::faceDetectorBuilt()) {
    missing = "This build has no face detector (it was built without OpenCV): following does "
              "nothing.";
  } else if (!std::ifstream(face::defaultFaceModelPath()).good()) {
    missing = "OpenCV's face models are missing (" + face::defaultFaceModelPath() +
              "): install them (Debian and Ubuntu: sudo apt install opencv-data), then restart "
              "OBS. Until then following does nothing.";
  }
  if (!missing.empty()) {
    obs_property_t* note =
        obs_properties_add_text(group, "followUnavailable", missing.c_str(), OBS_TEXT_INFO);
    obs_property_text_set_info_type(note, OBS_TEXT_INFO_WARNING);
  }
  obs_property_t* on = obs_properties_add_bool(group, FOLLOW_FACE, "Follow Face");
  obs_property_set_long_description(
      on, "Moves the face point and size with the performer's face. Face X, Face Y and Face "
          "Size stay where the window returns when no face is seen.");
  obs_property_t* response =
      obs_properties_add_float_slider(group, FOLLOW_RESPONSE, "Stable <-> Quick", 0.0, 1.0, 0.01);
  obs_property_set_long_description(
      response, "Left: a still face holds very still, quick moves are followed a little late. "
                "Right: quick moves are followed closely, the window moves with small jitter.");
  obs_property_t* hold = obs_properties_add_float_slider(group, FOLLOW_HOLD, "Hold When Lost", 0.0,
                                                         MAX_HOLD_SECONDS, 0.1);
  obs_property_float_set_suffix(hold, " s");
  obs_property_t* choice = obs_properties_add_list(group, FOLLOW_CHOICE, "Several Faces",
                                                   OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_INT);
  obs_property_list_add_int(choice, "Keep the followed one", 0);
  obs_property_list_add_int(choice, "Take the largest", 1);
  obs_properties_add_bool(group, SHOW_DETECTION, "Show detection");
  obs_properties_add_button2(group, FOLLOW_RESET, "Reset Following", resetClicked, stage);
  if (!missing.empty()) {
    for (const char* key :
         {FOLLOW_FACE, FOLLOW_RESPONSE, FOLLOW_HOLD, FOLLOW_CHOICE, SHOW_DETECTION, FOLLOW_RESET}) {
      obs_property_set_enabled(obs_properties_get(group, key), false);
    }
  }
}

// ---------------------------------------------------------------- the stage

FaceFollowStage::FaceFollowStage(obs_source_t* source) {
  proc_handler_t* procs = obs_source_get_proc_handler(source);
  proc_handler_add(procs,
                   "void get_face_follow(out bool found, out float face_x, out float face_y, "
                   "out float face_size, out int detections)",
                   getFaceFollow, this);
  proc_handler_add(procs,
                   "void get_face_follow_costs(out float detect_ms, out float delay_ms, "
                   "out int detections)",
                   getFaceFollowCosts, this);
}

FaceFollowStage::~FaceFollowStage() = default;

void FaceFollowStage::setSettings(const FollowSettings& settings) {
  const std::lock_guard<std::mutex> lock(settingsMutex_);
  pending_ = settings;
  settingsChanged_.store(true, std::memory_order_release);
}

void FaceFollowStage::requestReset() {
  resetRequested_.store(true, std::memory_order_release);
}

void FaceFollowStage::getFaceFollow(void* data, calldata_t* call) {
  const auto* stage = static_cast<const FaceFollowStage*>(data);
  Reported r;
  {
    const std::lock_guard<std::mutex> lock(stage->reportedMutex_);
    r = stage->reported_;
  }
  calldata_set_bool(call, "found", r.found);
  calldata_set_float(call, "face_x", r.x);
  calldata_set_float(call, "face_y", r.y);
  calldata_set_float(call, "face_size", r.size);
  calldata_set_int(call, "detections", r.detections);
}

void FaceFollowStage::getFaceFollowCosts(void* data, calldata_t* call) {
  const auto* stage = static_cast<const FaceFollowStage*>(data);
  Reported r;
  {
    const std::lock_guard<std::mutex> lock(stage->reportedMutex_);
    r = stage->reported_;
  }
  const double runs = r.detections > 0 ? static_cast<double>(r.detections) : 1.0;
  calldata_set_float(call, "detect_ms", 1000.0 * r.detectSeconds / runs);
  calldata_set_float(call, "delay_ms", 1000.0 * r.delaySeconds / runs);
  calldata_set_int(call, "detections", r.detections);
}

void FaceFollowStage::report(bool found, const ParamValues& values) {
  const std::lock_guard<std::mutex> lock(reportedMutex_);
  reported_.found = found;
  reported_.x = values[IDX_FACE_X];
  reported_.y = values[IDX_FACE_Y];
  reported_.size = values[IDX_FACE_SIZE];
  reported_.detections = detections_;
  reported_.detectSeconds = detectSeconds_;
  reported_.delaySeconds = delaySeconds_;
}

bool FaceFollowStage::makeGreyTargets(face::GreySize size) {
  if (greyEffect_ == nullptr && solid_ == nullptr) {
    char* errors = nullptr;
    greyEffect_ = gs_effect_create(GREY_EFFECT, "morvanta-grey.effect", &errors);
    if (greyEffect_ == nullptr) {
      blog(LOG_ERROR, "[%s] the grey copy's effect did not compile; following is off: %s", LOG_NAME,
           errors != nullptr ? errors : "(no message)");
    }
    bfree(errors);
    solid_ = obs_get_base_effect(OBS_EFFECT_SOLID);
    solidColor_ = gs_effect_get_param_by_name(solid_, "color");
    if (greyEffect_ != nullptr) {
      greyImage_ = gs_effect_get_param_by_name(greyEffect_, "image");
      greyStep_ = gs_effect_get_param_by_name(greyEffect_, "footprint");
    }
  }
  if (greyEffect_ == nullptr) {
    return false;
  }
  if (grey_ == nullptr) {
    grey_ = gs_texrender_create(GS_R8, GS_ZS_NONE);
  }
  if (size.width == greySize_.width && size.height == greySize_.height) {
    return ring_[0].surface != nullptr;
  }
  // The picture's size changed (or this is the first frame): a ring of the
  // new size, nothing staged in it.
  for (Slot& slot : ring_) {
    gs_stagesurface_destroy(slot.surface);
    slot = Slot{};
    slot.surface = gs_stagesurface_create(static_cast<std::uint32_t>(size.width),
                                          static_cast<std::uint32_t>(size.height), GS_R8);
    if (slot.surface == nullptr) {
      greySize_ = {};
      return false;
    }
  }
  greySize_ = size;
  return true;
}

void FaceFollowStage::releaseGraphics() {
  for (Slot& slot : ring_) {
    gs_stagesurface_destroy(slot.surface);
    slot = Slot{};
  }
  gs_texrender_destroy(grey_);
  grey_ = nullptr;
  gs_effect_destroy(greyEffect_);
  greyEffect_ = nullptr;
}

void FaceFollowStage::handOver() {
  // The newest frame staged before this one: its read-back has had a frame
  // to finish, so mapping it does not stall the pipeline.
  Slot* newest = nullptr;
  for (Slot& slot : ring_) {
    if (slot.staged && slot.frame < frames_ && (newest == nullptr || slot.frame > newest->frame)) {
      newest = &slot;
    }
  }
  if (newest == nullptr) {
    return;
  }
  std::uint8_t* data = nullptr;
  std::uint32_t linesize = 0;
  if (!gs_stagesurface_map(newest->surface, &data, &linesize)) {
    newest->staged = false;
    return;
  }
  std::optional<face::Face> near;
  if (settings_.choice == face::FaceChoice::Nearest && !seen_.empty() &&
      nearSearches_ % WHOLE_SEARCH_EVERY != 0) {
    near = follower_.followedFace();
  }
  const bool handed = detector_->tryHandOver(data, greySize_.width, greySize_.height, linesize,
                                             newest->time, generation_, near);
  gs_stagesurface_unmap(newest->surface);
  if (handed) {
    ++nearSearches_;
    // Older frames would only be searched later than this one: dropped.
    for (Slot& slot : ring_) {
      if (slot.staged && slot.frame <= newest->frame) {
        slot.staged = false;
      }
    }
  }
}

void FaceFollowStage::stage(gs_texture_t* picture, double now) {
  // A slot with nothing staged, or else the oldest: its frame is staler
  // than the one staged now.
  Slot* slot = &ring_[0];
  for (Slot& s : ring_) {
    if (!s.staged) {
      slot = &s;
      break;
    }
    if (s.frame < slot->frame) {
      slot = &s;
    }
  }
  const auto width = static_cast<std::uint32_t>(greySize_.width);
  const auto height = static_cast<std::uint32_t>(greySize_.height);
  gs_texrender_reset(grey_);
  if (!gs_texrender_begin(grey_, width, height)) {
    return;
  }
  gs_blend_state_push();
  gs_enable_blending(false);
  gs_ortho(0.0f, static_cast<float>(width), 0.0f, static_cast<float>(height), -100.0f, 100.0f);
  gs_effect_set_texture(greyImage_, picture);
  vec2 footprint;
  vec2_set(&footprint, 1.0f / static_cast<float>(width), 1.0f / static_cast<float>(height));
  gs_effect_set_vec2(greyStep_, &footprint);
  while (gs_effect_loop(greyEffect_, "Draw")) {
    gs_draw_sprite(picture, 0, width, height);
  }
  gs_blend_state_pop();
  gs_texrender_end(grey_);
  gs_stage_texture(slot->surface, gs_texrender_get_texture(grey_));
  slot->staged = true;
  slot->frame = frames_;
  slot->time = now;
}

void FaceFollowStage::forgetFaces() {
  follower_.reset();
  ++generation_; // the answer to a frame handed over already is dropped
  seen_.clear();
  // A copy staged before is of a moment that is gone: not handed over.
  for (Slot& slot : ring_) {
    slot.staged = false;
  }
}

void FaceFollowStage::frame(gs_texture_t* picture, std::uint32_t width, std::uint32_t height,
                            ParamValues& values) {
  ++frames_;
  if (settingsChanged_.load(std::memory_order_acquire)) {
    const std::lock_guard<std::mutex> lock(settingsMutex_);
    const bool turnedOn = pending_.on && !settings_.on;
    settings_ = pending_;
    settingsChanged_.store(false, std::memory_order_release);
    face::LiveSettings live = follower_.settings();
    live.responsiveness = settings_.responsiveness;
    live.holdSeconds = settings_.holdSeconds;
    live.choice = settings_.choice;
    follower_.setSettings(live);
    if (turnedOn) {
      // Following starts afresh: what was seen before it was last off says
      // nothing of where the face is now.
      forgetFaces();
    }
  }
  if (resetRequested_.exchange(false, std::memory_order_acq_rel)) {
    forgetFaces();
    detections_ = 0;
    nearSearches_ = 0;
    detectSeconds_ = 0;
    delaySeconds_ = 0;
  }
  if (!settings_.on || detectorFailed_ || !face::faceDetectorBuilt()) {
    seen_.clear();
    report(false, values);
    return;
  }
  if (!detector_) {
    detector_ = std::make_unique<FaceDetectorThread>(face::defaultFaceModelPath());
  }
  std::string error;
  if (detector_->failed(error)) {
    blog(LOG_WARNING, "[%s] face following is off: %s", LOG_NAME, error.c_str());
    detectorFailed_ = true;
    report(false, values);
    return;
  }
  const double now = seconds();
  FaceDetectorThread::Answer answer;
  if (detector_->tryTake(answer) && answer.generation == generation_) {
    follower_.detected({answer.time, answer.faces});
    seen_.swap(answer.faces);
    ++detections_;
    detectSeconds_ += answer.seconds;
    delaySeconds_ += now - answer.time;
  }
  if (makeGreyTargets(face::greyCopySize(static_cast<int>(width), static_cast<int>(height)))) {
    if (detector_->idle()) {
      handOver();
    }
    // A copy is staged only for an idle detector with nothing waiting for
    // it, so that it is handed over on the next frame: staging while the
    // detector searches would cost every frame a copy that is dropped.
    const bool waiting =
        std::any_of(ring_.begin(), ring_.end(), [](const Slot& slot) { return slot.staged; });
    if (!waiting && detector_->idle() && now - lastStaged_ >= 0.9 / MAX_SEARCHES_PER_SECOND) {
      stage(picture, now);
      lastStaged_ = now;
    }
  }
  const face::FaceRows home{values[IDX_FACE_X], values[IDX_FACE_Y], values[IDX_FACE_SIZE]};
  const face::FaceRows rows = follower_.advance(now, home);
  values[IDX_FACE_X] = clampToRow(PARAM_SPECS[IDX_FACE_X], rows.x);
  values[IDX_FACE_Y] = clampToRow(PARAM_SPECS[IDX_FACE_Y], rows.y);
  values[IDX_FACE_SIZE] = clampToRow(PARAM_SPECS[IDX_FACE_SIZE], rows.size);
  report(follower_.following(), values);
}

OutputPoint pictureToOutput(const ParamValues& values, double x, double y, std::uint32_t width,
                            std::uint32_t height) {
  // The main program's face geometry run backwards: from picture units to
  // face-local units (the face point at the origin, faceSize picture heights
  // to one unit, mirrored when the face is flipped), to the window, to the
  // output.
  const double W = width;
  const double H = height;
  const bool full = values[IDX_FULL_FRAME] > 0.5f;
  const double sizeX = full ? 1.0 : values[IDX_WINDOW_WIDTH];
  const double sizeY = full ? 1.0 : values[IDX_WINDOW_HEIGHT];
  const double centreX = full ? 0.5 : values[IDX_WINDOW_X];
  const double centreY = full ? 0.5 : values[IDX_WINDOW_Y];
  const double winAspect = (sizeX * W) / std::max(sizeY * H, 0.0001);
  const double faceSize = values[IDX_FACE_SIZE];
  double qx = (x - values[IDX_FACE_X]) / (faceSize * H / W);
  const double qy = (y - values[IDX_FACE_Y]) / faceSize;
  if (values[IDX_FLIP_FACE] > 0.5f) {
    qx = -qx;
  }
  const double wx = qx / winAspect + values[IDX_FACE_ANCHOR];
  const double wy = qy + 0.5;
  return {((wx - 0.5) * sizeX + centreX) * W, ((wy - 0.5) * sizeY + centreY) * H};
}

void FaceFollowStage::drawDetection(const ParamValues& values, std::uint32_t width,
                                    std::uint32_t height) {
  if (!settings_.on || !settings_.showDetection || seen_.empty() || solid_ == nullptr) {
    return;
  }
  const std::optional<face::Face> followed = follower_.followedFace();
  const double H = height;
  const double aspect = static_cast<double>(width) / H;
  const float line = std::max(2.0f, std::round(static_cast<float>(H) / 270.0f));
  gs_blend_state_push();
  gs_enable_blending(false);
  for (const face::Face& face : seen_) {
    const bool isFollowed = followed && followed->x == face.x && followed->y == face.y &&
                            followed->height == face.height;
    // The face's square, as the window shows it (OBS counts rows down).
    const double half = face.height / 2.0;
    const OutputPoint a =
        pictureToOutput(values, face.x - half / aspect, face.y - half, width, height);
    const OutputPoint b =
        pictureToOutput(values, face.x + half / aspect, face.y + half, width, height);
    const auto left = static_cast<float>(std::min(a.x, b.x));
    const auto top = static_cast<float>(H - std::max(a.y, b.y));
    const auto w = static_cast<float>(std::fabs(b.x - a.x));
    const auto h = static_cast<float>(std::fabs(b.y - a.y));
    const float edges[4][4] = {{left, top, w, line},
                               {left, top + h - line, w, line},
                               {left, top, line, h},
                               {left + w - line, top, line, h}};
    for (const auto& e : edges) {
      // The followed face in green, any other in orange; OBS forgets a
      // parameter once its technique has ended, so each edge sets it.
      vec4 colour;
      vec4_set(&colour, isFollowed ? 0.2f : 1.0f, isFollowed ? 1.0f : 0.55f, 0.1f, 1.0f);
      gs_effect_set_vec4(solidColor_, &colour);
      gs_matrix_push();
      gs_matrix_translate3f(e[0], e[1], 0.0f);
      while (gs_effect_loop(solid_, "Solid")) {
        gs_draw_sprite(nullptr, 0, static_cast<std::uint32_t>(std::max(e[2], 1.0f)),
                       static_cast<std::uint32_t>(std::max(e[3], 1.0f)));
      }
      gs_matrix_pop();
    }
  }
  gs_blend_state_pop();
}

} // namespace morvanta::obs
