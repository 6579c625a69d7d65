// What the OBS filter costs OBS per frame, measured in real libobs (its
// OpenGL renderer on Mesa under Xvfb, the module loaded as OBS loads a
// plugin): one 1920 x 1080 camera picture drawn into a target of its size
// and read back, with and without the filter; the difference is the filter's
// cost. The read-back makes every frame wait for the GPU (llvmpipe here), so
// the GPU's work is in the wall-clock time. Compare with morvanta-bench's
// frame times of the plugin on the headless host on the same machine.
// Following a face is measured on a clip (BM_Follow*, see there).
// Run it with `make bench-obs` (on an Xvfb display of its own).
#include "tests/obs/ObsHarness.h"

#include <benchmark/benchmark.h>
#include <obs.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using morvanta::obstest::createPictureSource;
using morvanta::obstest::scaledPicture;

host::Rgba8Image portrait(int width, int height) {
  std::string error;
  const host::Rgba8Image image = host::loadImageRgba8(MORVANTA_OBS_PORTRAIT, error);
  return scaledPicture(image, width, height);
}

// Draws `source` at its size into a target and reads it back, `state`'s
// iterations times, the target and the staging surface kept across frames
// as OBS keeps its own.
void drawFrames(benchmark::State& state, obs_source_t* source, std::uint32_t width,
                std::uint32_t height) {
  obs_enter_graphics();
  gs_texrender_t* target = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
  gs_stagesurf_t* stage = gs_stagesurface_create(width, height, GS_RGBA);
  for (auto _ : state) {
    gs_texrender_reset(target);
    if (gs_texrender_begin(target, width, height)) {
      vec4 clear;
      vec4_zero(&clear);
      gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
      gs_ortho(0.0f, static_cast<float>(width), 0.0f, static_cast<float>(height), -100.0f, 100.0f);
      obs_source_video_render(source);
      gs_texrender_end(target);
    }
    gs_stage_texture(stage, gs_texrender_get_texture(target));
    std::uint8_t* data = nullptr;
    std::uint32_t linesize = 0;
    if (gs_stagesurface_map(stage, &data, &linesize)) {
      benchmark::DoNotOptimize(data[0]);
      gs_stagesurface_unmap(stage);
    }
  }
  gs_stagesurface_destroy(stage);
  gs_texrender_destroy(target);
  obs_leave_graphics();
}

// settings: the filter's JSON settings, or null for the source alone.
void frame(benchmark::State& state, int width, int height, const char* settings) {
  obs_source_t* source = createPictureSource("camera", portrait(width, height));
  obs_source_t* filter = nullptr;
  if (settings != nullptr) {
    obs_data_t* data = obs_data_create_from_json(settings);
    filter = obs_source_create("morvanta_filter", "Morvanta", data, nullptr);
    obs_data_release(data);
    obs_source_filter_add(source, filter);
  }
  drawFrames(state, source, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  if (filter != nullptr) {
    obs_source_filter_remove(source, filter);
    obs_source_release(filter);
  }
  obs_source_release(source);
  state.SetLabel(std::to_string(width) + "x" + std::to_string(height));
}

void BM_SourceAlone(benchmark::State& state) {
  frame(state, 1920, 1080, nullptr);
}
void BM_FilterDefaults(benchmark::State& state) {
  frame(state, 1920, 1080, "{}");
}
void BM_FilterFullFrame(benchmark::State& state) {
  frame(state, 1920, 1080, R"({"fullFrame": true})");
}
void BM_SourceAlone4K(benchmark::State& state) {
  frame(state, 3840, 2160, nullptr);
}
void BM_FilterFullFrameTrail4K(benchmark::State& state) {
  frame(state, 3840, 2160, R"({"fullFrame": true})");
}

// Following a face: a clip of a face moving across a 1920 x 1080 picture,
// the filter with following off and on. The render thread's time per frame
// of the two is the price of following on that thread (the grey copy, its
// read-back, the follower); the detector's own time per run, how many runs a
// second it made and the delay from a frame to the frame its answer is used
// on are what its get_face_follow_costs reports, measured on its thread.
void follow(benchmark::State& state, bool on) {
  const host::Rgba8Image face = morvanta::obstest::portraitFace(MORVANTA_OBS_PORTRAIT);
  obs_source_t* source =
      morvanta::obstest::createClipSource("clip", 1920, 1080, 30.0, face, [](double t) {
        return std::vector<morvanta::obstest::Paste>{
            {0.5 - 0.2 * std::cos(2.0 * M_PI * t / 8.0), 0.5, 0.6}};
      });
  obs_source_t* filter =
      morvanta::obstest::addFilter(source, on ? R"({"followFace": true})" : "{}");
  const auto start = std::chrono::steady_clock::now();
  drawFrames(state, source, 1920, 1080);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  calldata_t call;
  calldata_init(&call);
  proc_handler_call(obs_source_get_proc_handler(filter), "get_face_follow_costs", &call);
  const auto detections = static_cast<double>(calldata_int(&call, "detections"));
  if (on) {
    state.counters["detect_ms"] = calldata_float(&call, "detect_ms");
    state.counters["delay_ms"] = calldata_float(&call, "delay_ms");
    state.counters["detections_per_s"] = detections / seconds;
  }
  calldata_free(&call);
  morvanta::obstest::removeFilter(source, filter);
  obs_source_release(source);
  state.SetLabel(on ? "1920x1080, following on" : "1920x1080, following off");
}

void BM_FollowOff(benchmark::State& state) {
  follow(state, false);
}
void BM_FollowOn(benchmark::State& state) {
  follow(state, true);
}

BENCHMARK(BM_SourceAlone)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_FilterDefaults)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_FilterFullFrame)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_SourceAlone4K)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_FilterFullFrameTrail4K)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_FollowOff)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_FollowOn)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // libobs's video thread renders its own canvas once a second only, so that
  // its work does not share the cores with the frames measured here.
  const std::string failure =
      morvanta::obstest::startObs(MORVANTA_OBS_MODULE, MORVANTA_OBS_DATA, 1);
  if (!failure.empty()) {
    std::fprintf(stderr, "morvanta-obs-bench: %s\n", failure.c_str());
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  morvanta::obstest::stopObs();
  return 0;
}
