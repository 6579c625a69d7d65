// The command lines morvanta-render.exe hands CreateProcessW, built on any
// system. Under Wine, morvanta-processcheck holds the same rules against the
// C runtime's and CommandLineToArgvW's own parsing.
#include "morvanta-render/os/WindowsCommandLine.h"

#include <gtest/gtest.h>

namespace render {
namespace {

TEST(WindowsCommandLine, ArgumentsAreQuotedOnlyAsTheParserNeeds) {
  struct Case {
    std::string arg;
    std::string quoted;
  };
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"", R"("")"},
      {"two words", R"("two words")"},
      {"tab\there", "\"tab\there\""},
      {R"(quote"inside)", R"("quote\"inside")"},
      {R"(")", R"("\"")"},
      // Backslashes are literal unless a quote follows them.
      {R"(trailing\)", R"(trailing\)"},
      {R"(\\server\share\clip.mp4)", R"(\\server\share\clip.mp4)"},
      {R"(C:\Program Files\ffmpeg\bin\)", R"("C:\Program Files\ffmpeg\bin\\")"},
      {R"(back\\"quote)", R"("back\\\\\"quote")"},
      {R"(a\b c)", R"("a\b c")"},
      // No shell reads the line: its characters need nothing.
      {"%PATH%", "%PATH%"},
      {"a&b|c", "a&b|c"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quoteWindowsArgument(c.arg), c.quoted) << "[" << c.arg << "]";
  }
}

TEST(WindowsCommandLine, ProgramIsQuotedWithoutEscapes) {
  EXPECT_EQ(windowsCommandLine<char>(R"(C:\Program Files\ffmpeg\bin\ffmpeg.exe)",
                                     {"-i", "my clip.mp4", "", "pipe:1"}),
            R"("C:\Program Files\ffmpeg\bin\ffmpeg.exe" -i "my clip.mp4" "" pipe:1)");
  EXPECT_EQ(windowsCommandLine<wchar_t>(LR"(C:\f\ffmpeg.exe)", {LR"(out dir\)"}),
            LR"("C:\f\ffmpeg.exe" "out dir\\")");
}

} // namespace
} // namespace render
