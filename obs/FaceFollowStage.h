// Following the performer's face live in the filter: a small grey copy of
// each frame made on the GPU, read back a frame later, searched for faces on
// a thread of its own, and the face rows of every frame drawn from what the
// detector has answered by then (face::LiveFollower).
//
// The render thread never waits for the detector: it hands a frame over
// only when the detector is idle and takes an answer only when one is
// ready, each through a lock it only tries. A slow detector answers less
// often; the frame rate does not change.
#pragma once

#include "face/FaceDetector.h"
#include "face/LiveFollower.h"
#include "params/ParamTable.h"

#include <obs-module.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace morvanta::obs {

// The following settings, beside the parameter table's.
struct FollowSettings {
  bool on = false; // off by default: saved scenes look as they did
  double responsiveness = 0.5;
  double holdSeconds = 1.5;
  face::FaceChoice choice = face::FaceChoice::Nearest;
  bool showDetection = false;
};

inline constexpr const char* FOLLOW_FACE = "followFace";
inline constexpr const char* FOLLOW_RESPONSE = "followResponse";
inline constexpr const char* FOLLOW_HOLD = "followHold";
inline constexpr const char* FOLLOW_CHOICE = "followChoice";
inline constexpr const char* SHOW_DETECTION = "showDetection";
inline constexpr const char* FOLLOW_RESET = "followReset";
inline constexpr const char* FOLLOW_GROUP = "group.Follow";
inline constexpr double MAX_HOLD_SECONDS = 10.0;

void followDefaults(obs_data_t* settings);
// Values out of range are brought to the nearer end; a missing or wrongly
// typed one takes its default.
FollowSettings readFollowSettings(obs_data_t* settings);

// Where a point of the picture (picture units, y up) appears on a
// width x height output drawn with `values`, in output pixels from the
// lower-left corner: the main program's face geometry, run backwards.
struct OutputPoint {
  double x;
  double y;
};
OutputPoint pictureToOutput(const ParamValues& values, double x, double y, std::uint32_t width,
                            std::uint32_t height);

class FaceDetectorThread;

class FaceFollowStage {
public:
  // Adds the source's get_face_follow procedure.
  explicit FaceFollowStage(obs_source_t* source);
  // Joins the detector's thread: at most one detection's wait.
  ~FaceFollowStage();
  FaceFollowStage(const FaceFollowStage&) = delete;
  FaceFollowStage& operator=(const FaceFollowStage&) = delete;

  // From OBS's update and the Reset button (any thread).
  void setSettings(const FollowSettings& settings);
  void requestReset();

  // The properties of following, in a group after the table's; `stage` is
  // the filter's own (null when OBS asks for the kind's properties).
  static void addProperties(obs_properties_t* props, FaceFollowStage* stage);

  // On the render thread, each frame, with the source's picture drawn into
  // `picture` (width x height): hands a frame to the detector when it is
  // idle and puts the face rows to draw into `values` (the user's rows when
  // no face is followed).
  void frame(gs_texture_t* picture, std::uint32_t width, std::uint32_t height, ParamValues& values);
  // After the effect has drawn with `values`: the debugging boxes around
  // the faces the detector last found, where the window shows them, when
  // Show detection is on.
  void drawDetection(const ParamValues& values, std::uint32_t width, std::uint32_t height);
  // Inside the graphics context, before the stage is deleted.
  void releaseGraphics();

private:
  struct Slot {
    gs_stagesurf_t* surface = nullptr;
    bool staged = false;
    std::uint64_t frame = 0; // the render it was staged on
    double time = 0;         // when that frame was drawn, seconds
  };
  struct Reported {
    bool found = false;
    float x = 0;
    float y = 0;
    float size = 0;
    long long detections = 0;
    double detectSeconds = 0; // summed over the runs since created or reset
    double delaySeconds = 0;  // from a frame to the frame its answer is used on, summed
  };

  static void getFaceFollow(void* data, calldata_t* call);
  static void getFaceFollowCosts(void* data, calldata_t* call);
  bool makeGreyTargets(face::GreySize size);
  void stage(gs_texture_t* picture, double now);
  void handOver();
  void report(bool found, const ParamValues& values);
  // Every face seen and every frame on its way to the detector.
  void forgetFaces();

  // Settings and requests from OBS's threads.
  std::mutex settingsMutex_;
  FollowSettings pending_;
  std::atomic<bool> settingsChanged_{true};
  std::atomic<bool> resetRequested_{false};

  // The render thread's own.
  FollowSettings settings_;
  face::LiveFollower follower_;
  std::unique_ptr<FaceDetectorThread> detector_;
  bool detectorFailed_ = false;
  std::uint64_t frames_ = 0;
  std::uint32_t generation_ = 0; // answers of an earlier one are dropped
  std::vector<face::Face> seen_; // the faces of the last answer
  long long detections_ = 0;
  long long nearSearches_ = 0;
  double detectSeconds_ = 0;
  double delaySeconds_ = 0;
  double lastStaged_ = -1e300; // when a copy was last staged, seconds
  // GPU objects: the grey copy, its read-back ring and the box's effect.
  gs_effect_t* greyEffect_ = nullptr;
  gs_eparam_t* greyImage_ = nullptr;
  gs_eparam_t* greyStep_ = nullptr;
  gs_effect_t* solid_ = nullptr;
  gs_eparam_t* solidColor_ = nullptr;
  gs_texrender_t* grey_ = nullptr;
  face::GreySize greySize_;
  std::array<Slot, 3> ring_;

  // What get_face_follow answers: the last frame's.
  mutable std::mutex reportedMutex_;
  Reported reported_;
};

} // namespace morvanta::obs
