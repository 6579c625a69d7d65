// The frame's arithmetic on tables of cases, without OpenGL.
#include "gpu/FrameMath.h"
#include "gpu/ContextResources.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace morvanta {
namespace {

// Every table-driven case below that needs parameters starts from a fresh copy of these and
// overwrites only the rows it is about. Row i of the result pairs with PARAM_SPECS[i], so the IDX_
// constants index both.
ParamValues defaults() {
  ParamValues values{};
  for (std::uint32_t i = 0; i < PARAM_COUNT; ++i) {
    values[i] = PARAM_SPECS[i].defaultValue;
  }
  return values;
}

std::string show(const PixelRect& r) {
  // Formatted in one go: GCC 12 at -O3 warns falsely (-Wrestrict) on a chain
  // of std::string concatenations.
  char text[64];
  // Four ints take at most 11 characters each, 44 in all; with 8 of punctuation and the terminator
  // that is 53, so the 64 bytes never truncate.
  std::snprintf(text, sizeof text, "(%d, %d, %d, %d)", r.x0, r.y0, r.x1, r.y1);
  return text;
}

// The window rows are shares of the viewport: a centre and a size. On 1920 x 1080 the rows run
// from (0.5 - 0.225) * 1080 = 297 to 783. Centre 1.0 with width 0.5 on 1000 pixels spans 750 to
// 1250, and clipping leaves 750 to 1000.
TEST(WindowPixelRect, WidenedOutwardInSinglePrecisionAndClipped) {
  struct Case {
    const char* what;
    float fullFrame, windowX, windowY, windowWidth, windowHeight;
    std::int32_t W, H;
    PixelRect expected;
  };
  const std::vector<Case> cases{
      // xMin comes to 383.99997 in single precision and xMax to exactly 1536;
      // in double precision x1 would be 1537.
      {"default window on 1920 x 1080",
       0,
       0.5f,
       0.5f,
       0.6f,
       0.45f,
       1920,
       1080,
       {383, 297, 1536, 783}},
      {"full frame ignores the window rows",
       1,
       0.1f,
       0.9f,
       0.02f,
       0.02f,
       3840,
       2160,
       {0, 0, 3840, 2160}},
      {"past the right edge is clipped",
       0,
       1.0f,
       0.5f,
       0.5f,
       0.5f,
       1000,
       1000,
       {750, 250, 1000, 750}},
      {"past the lower-left corner is clipped",
       0,
       0.0f,
       0.0f,
       0.5f,
       0.5f,
       1000,
       800,
       {0, 0, 250, 200}},
      {"negative viewport size gives no pixels",
       0,
       0.2f,
       0.5f,
       0.6f,
       0.5f,
       -100000,
       500,
       {0, 125, 0, 375}},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so no row set by one case reaches the next.
    ParamValues values = defaults();
    values[IDX_FULL_FRAME] = c.fullFrame;
    values[IDX_WINDOW_X] = c.windowX;
    values[IDX_WINDOW_Y] = c.windowY;
    values[IDX_WINDOW_WIDTH] = c.windowWidth;
    values[IDX_WINDOW_HEIGHT] = c.windowHeight;
    const PixelRect rect = windowPixelRect(values, c.W, c.H);
    EXPECT_EQ(rect, c.expected) << c.what << ": got " << show(rect);
  }
}

// With the outline at its defaults the left edge is 307.2 - 3.24 - 0.75 = 303.21, down to 303,
// less a pixel of margin: 302. The right edge is 1612.8 + 3.99 = 1616.79, up to 1617, plus one:
// 1618. At minimum thickness the half width is 0.5 instead of 3.24, which gives 305.95 and so 304.
TEST(ShadedBox, TheWindowAndItsOutlineWithAPixelOfMargin) {
  struct Case {
    const char* what;
    // Pairs of parameter row and value laid over the defaults; an empty list tests the defaults
    // themselves.
    std::vector<std::pair<std::uint32_t, float>> settings;
    std::int32_t W, H;
    PixelRect expected;
  };
  const std::uint32_t SHOW = IDX_SHOW_FRAME, THICK = IDX_FRAME_THICKNESS, PADX = IDX_FRAME_PAD_X,
                      PADY = IDX_FRAME_PAD_Y, WX = IDX_WINDOW_X, FULL = IDX_FULL_FRAME;
  const std::vector<Case> cases{
      {"outline off: the window (383, 297, 1536, 783) and a pixel",
       {{SHOW, 0.0f}},
       1920,
       1080,
       {382, 296, 1537, 784}},
      {"outline at its defaults: centre line 307.2 / 232.2 from the corner, half of 6.48 "
       "pixels and the 0.75 ramp outside it",
       {},
       1920,
       1080,
       {302, 227, 1618, 853}},
      {"thickness at its minimum still draws a whole pixel",
       {{THICK, 0.0001f}},
       1920,
       1080,
       {304, 229, 1616, 851}},
      {"thickness 0 draws no outline", {{THICK, 0.0f}}, 1920, 1080, {382, 296, 1537, 784}},
      {"pads reaching past the viewport are clipped to it",
       {{PADX, 0.5f}, {PADY, 0.5f}},
       1920,
       1080,
       {0, 0, 1920, 1080}},
      {"full frame: the whole viewport, outline or not",
       {{FULL, 1.0f}},
       640,
       360,
       {0, 0, 640, 360}},
      {"a window at the left edge stops at the viewport",
       {{SHOW, 0.0f}, {WX, 0.0f}},
       1000,
       1000,
       {0, 274, 301, 726}},
      {"a viewport of no size has no box", {}, 0, 1080, {}},
  };
  for (const Case& c : cases) {
    ParamValues values = defaults();
    for (const auto& [row, value] : c.settings) {
      values[row] = value;
    }
    // The box is derived from the real window rectangle, not a hand-written one, so a change in
    // windowPixelRect's rounding shows up here too.
    const PixelRect window = windowPixelRect(values, c.W, c.H);
    // Both sides are compared as text, which makes a failure print the two rectangles.
    EXPECT_EQ(show(shadedBox(values, window, c.W, c.H)), show(c.expected)) << c.what;
  }
}

// None is decided first: an empty rectangle, no echo amount or a transparent colour. Inline
// follows, for a smear up to and including 0.001 or a window no larger than 2560 x 1440. What
// remains is Trail. The boundary cases sit on each limit and just past it, so changing a strict
// comparison to a loose one fails.
TEST(ChooseEchoMode, RulesInOrder) {
  struct Case {
    const char* what;
    PixelRect rect;
    float echoAmount, echoAlpha, echoSmear;
    EchoMode expected;
  };
  const PixelRect big{0, 0, 3840, 2160};
  const std::vector<Case> cases{
      {"large window with defaults tries the trail", big, 1, 1, 0.45f, EchoMode::Trail},
      {"exactly 2560 x 1440 is inline", {0, 0, 2560, 1440}, 1, 1, 0.45f, EchoMode::Inline},
      {"one more column tries the trail", {0, 0, 2561, 1440}, 1, 1, 0.45f, EchoMode::Trail},
      {"one more row tries the trail", {10, 20, 2570, 1461}, 1, 1, 0.45f, EchoMode::Trail},
      {"smear exactly at the threshold is inline", big, 1, 1, 0.001f, EchoMode::Inline},
      {"smear just above the threshold", big, 1, 1, 0.0011f, EchoMode::Trail},
      {"no echo amount", big, 0, 1, 0.45f, EchoMode::None},
      {"transparent echo colour", big, 1, 0, 0.45f, EchoMode::None},
      {"empty across", {500, 0, 500, 2160}, 1, 1, 0.45f, EchoMode::None},
      {"empty up", {0, 700, 3840, 600}, 1, 1, 0.45f, EchoMode::None},
      {"empty wins over no smear", {0, 0, 0, 0}, 1, 1, 0, EchoMode::None},
      {"small window without smear", {0, 0, 10, 10}, 1, 1, 0, EchoMode::Inline},
  };
  for (const Case& c : cases) {
    ParamValues values = defaults();
    values[IDX_ECHO_AMOUNT] = c.echoAmount;
    // Alpha is the last of the colour's four consecutive rows.
    values[IDX_ECHO_COLOR + 3] = c.echoAlpha;
    values[IDX_ECHO_SMEAR] = c.echoSmear;
    EXPECT_EQ(chooseEchoMode(values, c.rect), c.expected) << c.what;
  }
}

// Each axis is picture size over hardware size: 640 / 1024 = 0.625 and 480 / 512 = 0.9375, both
// exact in binary, hence the plain equality. A hardware size of 0 yields 1 on that axis alone,
// with no division by zero.
TEST(PictureMaxUV, ShareOfTheTextureAndZeroHardwareSize) {
  struct Case {
    std::uint32_t width, height, hardwareWidth, hardwareHeight;
    float x, y;
  };
  const std::vector<Case> cases{
      {640, 480, 640, 480, 1.0f, 1.0f},  {640, 480, 1024, 512, 0.625f, 0.9375f},
      {640, 480, 0, 512, 1.0f, 0.9375f}, {640, 480, 1024, 0, 0.625f, 1.0f},
      {0, 0, 0, 0, 1.0f, 1.0f},
  };
  for (const Case& c : cases) {
    const MaxUV maxUV = pictureMaxUV(c.width, c.height, c.hardwareWidth, c.hardwareHeight);
    EXPECT_EQ(maxUV.x, c.x) << c.width << " of " << c.hardwareWidth;
    EXPECT_EQ(maxUV.y, c.y) << c.height << " of " << c.hardwareHeight;
  }
}

// 1403 x 789 and 1052 x 1052 both come to about 1.107 million texels. When one side is cut to the
// limit the other is not enlarged to make up for it: 16384 x 256 keeps 132 whether the limit is
// 4096 or 1024. No side falls below 1, however thin the window.
TEST(TrailSize, AboutTheBudgetWithTheWindowsAspect) {
  struct Case {
    std::int64_t width, height;
    std::int32_t maxTextureSize;
    TrailSize expected;
  };
  const std::vector<Case> cases{
      // Windows of one shape share one trail size.
      {3200, 1800, 4096, {1403, 789}},
      {3840, 2160, 4096, {1403, 789}},
      {5120, 2880, 4096, {1403, 789}},
      {7680, 4320, 4096, {1403, 789}},
      {2561, 1440, 4096, {1403, 789}},
      {4096, 4096, 4096, {1052, 1052}},
      // A very wide or tall window hits the largest texture side on one axis.
      {16384, 256, 4096, {4096, 132}},
      {256, 16384, 4096, {132, 4096}},
      {16384, 256, 1024, {1024, 132}},
      {100000000, 37, 4096, {4096, 1}},
  };
  for (const Case& c : cases) {
    const TrailSize size = trailSize(c.width, c.height, c.maxTextureSize);
    EXPECT_EQ(size, c.expected) << c.width << " x " << c.height << " gave " << size.J << " x "
                                << size.K;
  }
}

// A sequence of trail passes on one record, each starting from the texture
// the previous one left.
TEST(EchoTargetSize, GrowsWithinTheCapElseTakesJustTheRoundedSize) {
  struct Call {
    std::int64_t windowWidth, windowHeight;
    TrailSize trail;
    bool fits;
    TextureSize after;
  };
  // Sides round up to multiples of 64, so 1403 x 789 becomes 1408 x 832. The second call needs
  // 1088 x 1088 and grows to cover the old texture too: 1408 x 1088. In the fourth, covering both
  // would take 4096 x 1088 = 4456448 texels, over the cap of 2304 x 1920 = 4423680, so the old
  // size is dropped and 4096 x 192 remains.
  const std::vector<Call> calls{
      {3840, 2160, {1403, 789}, false, {1408, 832}},
      {4096, 4096, {1052, 1052}, false, {1408, 1088}},
      {2561, 1440, {1403, 789}, true, {1408, 1088}},
      {16384, 256, {4096, 132}, false, {4096, 192}},
      {256, 16384, {132, 4096}, false, {192, 4096}},
      // A trail exactly the texture's size fits it.
      {384, 11520, {192, 4096}, true, {192, 4096}},
  };
  // Nothing fits a texture of no size, so the first call has to choose one.
  TextureSize texture{0, 0};
  int number = 1;
  for (const Call& call : calls) {
    const TrailSize trail = trailSize(call.windowWidth, call.windowHeight, 4096);
    EXPECT_EQ(trail, call.trail) << "call " << number;
    EXPECT_EQ(trailFits(trail, texture), call.fits) << "call " << number;
    // The size changes only when the trail does not fit; the third call therefore keeps a texture
    // larger than it needs.
    if (!trailFits(trail, texture)) {
      texture = echoTargetSize(trail, texture, 4096);
    }
    EXPECT_EQ(texture, call.after)
        << "call " << number << ": " << texture.width << " x " << texture.height;
    ++number;
  }
}

TEST(EchoTargetSize, EachSideAtMostTheLargestTextureSide) {
  // Rounded up to 1024 and 64, then lowered to the limit, which still holds
  // the trail (its sides obey the same limit).
  EXPECT_EQ(echoTargetSize({1000, 40}, {0, 0}, 1000), (TextureSize{1000, 64}));
  // Up to the next multiple of 64, a multiple staying as it is.
  EXPECT_EQ(echoTargetSize({1025, 65}, {0, 0}, 4096), (TextureSize{1088, 128}));
  EXPECT_EQ(echoTargetSize({1024, 64}, {0, 0}, 4096), (TextureSize{1024, 64}));
  // The old width of 512 is over the limit of 256, so it cannot be carried into the new size.
  EXPECT_EQ(echoTargetSize({256, 256}, {512, 128}, 256), (TextureSize{256, 256}));
  // Grown to cover the old texture up to exactly the area cap (2304 x 1920),
  // and no further.
  EXPECT_EQ(echoTargetSize({2300, 64}, {64, 1920}, 4096), (TextureSize{2304, 1920}));
  // One more column rounds to 2368, and 2368 x 1920 = 4546560 exceeds the cap, so the old height
  // is given up.
  EXPECT_EQ(echoTargetSize({2305, 64}, {64, 1920}, 4096), (TextureSize{2368, 64}));
}

// Values inside the range pass unchanged, as 2048 does; a smaller answer is raised to 256 and a
// larger one lowered to 4096.
TEST(MaxTextureSize, ClampedTo256Through4096) {
  EXPECT_EQ(clampMaxTextureSize(16384), 4096);
  EXPECT_EQ(clampMaxTextureSize(8192), 4096);
  EXPECT_EQ(clampMaxTextureSize(2048), 2048);
  EXPECT_EQ(clampMaxTextureSize(128), 256);
  EXPECT_EQ(clampMaxTextureSize(0), 256); // a query that answered nothing
}

TEST(TrailUniforms, MappingBetweenOutputPixelsAndTrailTexels) {
  // Full frame on 3840 x 2160 with a fresh 1408 x 832 texture.
  const PixelRect frame{0, 0, 3840, 2160};
  // The first two components are the window's corner in output pixels, the last two the trail
  // texels per output pixel on each axis.
  const Vec4 map = echoMapUniform(frame, {1403, 789});
  EXPECT_EQ(map, (Vec4{0.0f, 0.0f, static_cast<float>(1403.0 / 3840.0),
                       static_cast<float>(789.0 / 2160.0)}));
  EXPECT_NEAR(map.z, 0.3653646f, 1e-7f);
  EXPECT_NEAR(map.w, 0.3652778f, 1e-7f);
  // The reciprocals are of the texture's sides, not the trail's, because the trail may fill only
  // part of its texture.
  EXPECT_EQ(echoSizeUniform({1403, 789}, {1408, 832}),
            (Vec4{1403.0f, 789.0f, 1.0f / 1408.0f, 1.0f / 832.0f}));
  EXPECT_EQ(trailRectUniform(frame, 3840, 2160), (Vec4{0.0f, 0.0f, 1.0f, 1.0f}));

  // A clamped trail side gives different scales across and up.
  const Vec4 wide = echoMapUniform({0, 0, 16384, 256}, {4096, 132});
  // 4096 / 16384 and 132 / 256 are exact in binary, so equality holds without a tolerance.
  EXPECT_EQ(wide.z, 0.25f);
  EXPECT_EQ(wide.w, 0.515625f);

  const PixelRect window{383, 297, 1536, 783};
  // Here the window's edges are shares of the viewport, whereas the map's corner, checked next,
  // stays in pixels.
  EXPECT_EQ(trailRectUniform(window, 1920, 1080),
            (Vec4{383.0f / 1920.0f, 297.0f / 1080.0f, 1536.0f / 1920.0f, 783.0f / 1080.0f}));
  EXPECT_EQ(echoMapUniform(window, {1403, 789}).x, 383.0f);
}

} // namespace
} // namespace morvanta
