// A Windows program receives one command-line string, not an argument vector;
// its C runtime (and CommandLineToArgvW) splits it back into argv by the
// Microsoft rules. These functions build that string so that every argument
// arrives exactly as given: spaces, quotes, backslashes, empty arguments.
// Nothing passes through cmd.exe, so its metacharacters (& | < > ^ %) are
// ordinary characters here.
//
// The rules: whitespace separates arguments unless quoted; \" is a literal
// quote; backslashes are literal except directly before a quote, where 2n
// of them stand for n. So inside quotes, a run of n backslashes followed by a
// quote (or by the closing quote) is written as 2n (+1 for a literal quote).
//
// Templates over the character type: the tool quotes wide strings (after the
// code-page conversion, so no multi-byte character is mistaken for a
// backslash); the tests on Linux quote narrow ones.
#pragma once

#include <string>
#include <vector>

namespace render {

template <typename Char>
std::basic_string<Char> quoteWindowsArgument(const std::basic_string<Char>& arg) {
  const bool plain =
      !arg.empty() &&
      arg.find_first_of(std::basic_string<Char>{Char(' '), Char('\t'), Char('\n'), Char('\v'),
                                                Char('"')}) == std::basic_string<Char>::npos;
  if (plain) {
    return arg;
  }
  std::basic_string<Char> quoted(1, Char('"'));
  std::size_t backslashes = 0;
  for (const Char c : arg) {
    if (c == Char('\\')) {
      ++backslashes;
      continue;
    }
    if (c == Char('"')) {
      quoted.append(backslashes * 2 + 1, Char('\\'));
    } else {
      quoted.append(backslashes, Char('\\'));
    }
    quoted.push_back(c);
    backslashes = 0;
  }
  // Before the closing quote every backslash is doubled.
  quoted.append(backslashes * 2, Char('\\'));
  quoted.push_back(Char('"'));
  return quoted;
}

// The whole command line. The program name is parsed by a rule of its own
// (up to the next quote, no backslash escapes), so it is only quoted; a
// Windows file name cannot contain a quote.
template <typename Char>
std::basic_string<Char> windowsCommandLine(const std::basic_string<Char>& program,
                                           const std::vector<std::basic_string<Char>>& args) {
  std::basic_string<Char> line = Char('"') + program + Char('"');
  for (const std::basic_string<Char>& arg : args) {
    line += Char(' ');
    line += quoteWindowsArgument(arg);
  }
  return line;
}

} // namespace render
