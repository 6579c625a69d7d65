// What morvanta-render asks of the operating system beyond standard C++, in
// small functions with one implementation per system (PlatformPosix.cpp,
// PlatformWin32.cpp). Paths are the narrow strings the rest of the tool and the
// host library use: UTF-8 on Linux; on Windows the ANSI code page, in which
// main's argv arrives and which fopen and LoadLibraryA take.
#pragma once

#include <cstddef>
#include <string>

namespace render {

// This process's id: it keeps two runs' temporary files apart.
long processId();

// Whether a process with this id is running (a zombie counts as gone), so that
// the temporary files of a run that was killed can be told from those of one
// still writing.
bool processRunning(long id);

// Whether stderr is an interactive terminal, on which the progress bar is
// redrawn in place with "\r" and the erase-line escape. A Windows console
// is asked to process escapes; one that cannot counts as no terminal.
bool stderrIsTerminal();

// The running program's full path; empty when the system does not say.
std::string executablePath();

// Where the file name starts in `path`: after the last '/', and on Windows
// also after the last '\' or a drive's ':' ("C:out.png").
std::size_t fileNameStart(const std::string& path);

// The directory holding the file `path`, as a path ("." for a bare name).
std::string parentDirectory(const std::string& path);

// Whether new files can be made in the directory `dir`; otherwise false with
// the system's reason ("No such file or directory").
bool directoryWritable(const std::string& dir, std::string& reason);

// Moves the file `from` onto `to`, replacing a file already there (Windows'
// rename refuses to), whose permissions `from` takes on. On failure answers
// false with the system's reason.
bool replaceFile(const std::string& from, const std::string& to, std::string& reason);

// What a path names, symbolic links followed.
enum class PathKind {
  Missing,   // nothing there, or not reachable: see `reason`
  File,      // a regular file
  Directory, //
  Device,    // anything else that can be opened and written: /dev/null, a FIFO
};

struct PathFacts {
  PathKind kind = PathKind::Missing;
  bool readOnly = false; // a file nobody may write (mode 444; Windows' read-only attribute)
  std::string reason;    // why it is Missing: "No such file or directory"
};

PathFacts pathFacts(const std::string& path);

// Whether two paths name one existing file, however they are spelled
// (relative or absolute, "./", "..", symbolic or hard links): the same device
// and inode (on Windows the same volume and file index).
bool sameFile(const std::string& a, const std::string& b);

// What identifies the existing file `path` names however it is spelled (the
// device and inode; the volume and file index), as text that two paths share
// exactly when sameFile holds for them; empty when nothing is there. For
// comparing many files with many without a pair of look-ups for each pair.
std::string fileIdentityKey(const std::string& path);

// Where writing to `path` lands: the file a symbolic link (or a chain of
// them) points to, even one not made yet; `path` itself when it is no link.
std::string linkTarget(const std::string& path);

#ifdef _WIN32
// A narrow path or argument as Windows' wide ("W") functions take it.
std::wstring toWide(const std::string& text);
std::string fromWide(const std::wstring& text);
// The system's text for a GetLastError() code, on one line, without the
// final full stop.
std::string windowsErrorText(unsigned long code);
#endif

} // namespace render
