/*
 * Counts the OpenGL calls made while a GlCallWatch runs, by standing between the callers and the
 * driver. OpenGL 1.1 functions are caught by definitions of the same name in the executable, later
 * ones by replacing GLEW's function pointers; both paths go through note() and then on to the real
 * function. installGlCallCounter must run before a watch for the GLEW calls to be seen, and
 * glewInit puts the hooks back whenever GLEW reloads its pointers. A watch clears the shared live
 * storage at its start and copies it out at its stop, so watches cannot overlap.
 */
#include "tests/support/GlCallCounter.h"

#include <GL/glew.h>

#include <dlfcn.h>

#include <cstring>

// The forwarders must be visible to the plugin binary's symbol lookup: the
// executable is linked with its symbols exported, and these carry default
// visibility whatever the build's preset.
#define COUNTER_EXPORT __attribute__((visibility("default")))

namespace support {

namespace {

// What the running watch has seen. Fixed storage: counting must not allocate,
// since the same tests count the plugin's heap allocations at the same time.
thread_local bool watching = false;
// The flag above is per thread but this storage is shared and has no lock, so only one thread may
// watch at a time. Calls from threads that are not watching are ignored.
std::array<int, GL_CALL_COUNT> liveCounts{};
constexpr int ORDER_CAPACITY = 8192;
std::array<int, ORDER_CAPACITY> liveOrder{};
int liveOrderLength = 0;
bool installed = false;
DrawArraysWrapper drawArraysWrapper = nullptr;

// Once the order list is full the counts go on rising, so after 8192 calls the sequence holds just
// the earliest ones while the counts stay complete.
void note(int call) {
  if (watching) {
    ++liveCounts[call];
    if (liveOrderLength < ORDER_CAPACITY) {
      liveOrder[liveOrderLength++] = call;
    }
  }
}

// Position in this table is the call's id: note() gets an id, and the lookups below turn it back
// into a name here. The 1.1 names come first, which countsImportedSymbol relies on.
constexpr std::array<const char*, GL_CALL_COUNT> NAMES{
#define COUNTER_GL11_NAME(name) #name,
#define COUNTER_GLEW_NAME(suffix) "gl" #suffix,
    COUNTED_GL11_CALLS(COUNTER_GL11_NAME) COUNTED_GLEW_CALLS(COUNTER_GLEW_NAME)
#undef COUNTER_GL11_NAME
#undef COUNTER_GLEW_NAME
};

int callId(std::string_view name) {
  for (int i = 0; i < GL_CALL_COUNT; ++i) {
    if (name == NAMES[i]) {
      return i;
    }
  }
  return -1;
}

// The next definition of `name` after the executable's own: the system's.
template <typename Function> Function nextDefinition(const char* name) {
  // RTLD_NEXT skips the executable's own forwarder; an ordinary lookup could find that again and
  // recurse without end. When nothing is found the result is null.
  void* address = dlsym(RTLD_NEXT, name);
  Function function = nullptr;
  static_assert(sizeof function == sizeof address);
  // The bytes are copied because C++ does not guarantee a cast from an object pointer to a
  // function pointer.
  std::memcpy(&function, &address, sizeof function);
  return function;
}

// A counting forwarder in place of one of GLEW's function pointers.
template <auto* Slot, typename Function = std::remove_pointer_t<decltype(Slot)>> struct GlewHook;
// The slot's address is a template argument, so each GLEW pointer gets its own `original` and
// `id`. That lets call() be a plain static function, which fits into the slot without carrying any
// state.
template <auto* Slot, typename Result, typename... Args>
struct GlewHook<Slot, Result(GLAPIENTRY*)(Args...)> {
  static inline Result(GLAPIENTRY* original)(Args...) = nullptr;
  static inline int id = 0;
  static Result GLAPIENTRY call(Args... args) {
    note(id);
    return original(args...);
  }
  // May run repeatedly. If the slot already holds call(), saving it as `original` would make
  // call() invoke itself forever, hence the second check. A null slot stays null, so code that
  // tests whether a function exists still gets the right answer.
  static void install(int callId) {
    id = callId;
    // After a glewInit the slot holds the driver's function again.
    if (*Slot != nullptr && *Slot != &call) {
      original = *Slot;
      *Slot = &call;
    }
  }
};

void installGlewHooks() {
#define COUNTER_INSTALL(suffix) GlewHook<&__glew##suffix>::install(gl##suffix##_id);
  COUNTED_GLEW_CALLS(COUNTER_INSTALL)
#undef COUNTER_INSTALL
}

} // namespace

} // namespace support

// ---- OpenGL 1.1: the executable's own definitions, forwarding to the system's

#define COUNTER_FORWARD(Result, name, params, args)                                                \
  namespace {                                                                                      \
  Result(GLAPIENTRY* next_##name) params = nullptr;                                                \
  }                                                                                                \
  extern "C" COUNTER_EXPORT Result GLAPIENTRY name params {                                        \
    if (next_##name == nullptr) {                                                                  \
      next_##name = support::nextDefinition<decltype(next_##name)>(#name);                         \
    }                                                                                              \
    support::note(support::name##_id);                                                             \
    return next_##name args;                                                                       \
  }

// Each forwarder looks up the real function if that has not happened yet, notes the call and
// passes the arguments on. Calls the tests make themselves are counted too when they run on the
// watching thread.
COUNTER_FORWARD(void, glBindTexture, (GLenum target, GLuint texture), (target, texture))
COUNTER_FORWARD(void, glClear, (GLbitfield mask), (mask))
COUNTER_FORWARD(void, glDeleteTextures, (GLsizei n, const GLuint* textures), (n, textures))
COUNTER_FORWARD(void, glDisable, (GLenum cap), (cap))
COUNTER_FORWARD(void, glEnable, (GLenum cap), (cap))
COUNTER_FORWARD(void, glFinish, (void), ())
COUNTER_FORWARD(void, glFlush, (void), ())
COUNTER_FORWARD(void, glGenTextures, (GLsizei n, GLuint* textures), (n, textures))
COUNTER_FORWARD(GLenum, glGetError, (void), ())
COUNTER_FORWARD(void, glGetIntegerv, (GLenum pname, GLint* params), (pname, params))
COUNTER_FORWARD(void, glScissor, (GLint x, GLint y, GLsizei width, GLsizei height),
                (x, y, width, height))
COUNTER_FORWARD(void, glTexImage2D,
                (GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height,
                 GLint border, GLenum format, GLenum type, const void* pixels),
                (target, level, internalformat, width, height, border, format, type, pixels))
COUNTER_FORWARD(void, glTexParameteri, (GLenum target, GLenum pname, GLint param),
                (target, pname, param))
COUNTER_FORWARD(void, glViewport, (GLint x, GLint y, GLsizei width, GLsizei height),
                (x, y, width, height))
#undef COUNTER_FORWARD

// glDrawArrays by hand: it may be wrapped.
namespace {
support::DrawArrays next_glDrawArrays = nullptr;
}
extern "C" COUNTER_EXPORT void GLAPIENTRY glDrawArrays(GLenum mode, GLint first, GLsizei count) {
  if (next_glDrawArrays == nullptr) {
    next_glDrawArrays = support::nextDefinition<support::DrawArrays>("glDrawArrays");
  }
  // Noted before the wrapper runs, so a draw counts once whether the wrapper passes it on, repeats
  // it or drops it. The wrapper is handed the real function and must draw through that; calling
  // glDrawArrays by name would lead back here.
  support::note(support::glDrawArrays_id);
  if (support::drawArraysWrapper != nullptr) {
    support::drawArraysWrapper(next_glDrawArrays, mode, first, count);
  } else {
    next_glDrawArrays(mode, first, count);
  }
}

namespace {
// Resolved ahead of any watch: dlsym may allocate.
void resolveGl11() {
#define COUNTER_RESOLVE(name)                                                                      \
  if (next_##name == nullptr) {                                                                    \
    next_##name = support::nextDefinition<decltype(next_##name)>(#name);                           \
  }
  COUNTED_GL11_CALLS(COUNTER_RESOLVE)
#undef COUNTER_RESOLVE
}
} // namespace

// A plugin starts GLEW itself on its first instance, which puts the driver's
// pointers back; the layer goes back in place right after.
extern "C" COUNTER_EXPORT GLenum GLEWAPIENTRY glewInit(void) {
  // Looked up on the first call and kept. Until the counter is installed, this function just
  // passes the call and its result through.
  static const auto next = support::nextDefinition<GLenum(GLEWAPIENTRY*)(void)>("glewInit");
  const GLenum result = next();
  if (support::installed) {
    support::installGlewHooks();
  }
  return result;
}

namespace support {

const char* glCallName(int call) {
  return call >= 0 && call < GL_CALL_COUNT ? NAMES[call] : "?";
}

// Tells whether a call made through this imported symbol would be counted, which depends on the
// route: `glClear` is true, because the executable defines it, but `__glewClear` is false, because
// no GLEW slot is hooked for a 1.1 function. Likewise a counted GLEW function is recognised by its
// `__glew` name and not by its plain one.
bool countsImportedSymbol(std::string_view symbol) {
  constexpr std::string_view GLEW_PREFIX = "__glew";
  if (symbol.starts_with(GLEW_PREFIX)) {
    symbol.remove_prefix(GLEW_PREFIX.size());
    for (int i = 0; i < GL_CALL_COUNT; ++i) {
      const std::string_view name = NAMES[i];
      // Table names start with "gl" and the symbol has lost its "__glew", so both are compared
      // from the suffix on.
      if (name.substr(2) == symbol) {
        return i > static_cast<int>(glViewport_id); // a GLEW entry, not a 1.1 one
      }
    }
    return false;
  }
  return callId(symbol) >= 0 && callId(symbol) <= static_cast<int>(glViewport_id);
}

// The wrapper stays in force until the next call here; null removes it and draws go straight to
// the real function.
void wrapDrawArrays(DrawArraysWrapper wrapper) {
  if (next_glDrawArrays == nullptr) {
    next_glDrawArrays = nextDefinition<DrawArrays>("glDrawArrays");
  }
  drawArraysWrapper = wrapper;
}

// Works before GLEW is started as well: the slots are still null and get no hook, but `installed`
// makes the next glewInit hook them.
void installGlCallCounter() {
  resolveGl11();
  installGlewHooks();
  installed = true;
}

// Must be paired with a stop() on the same thread, since the watching flag belongs to the thread
// that sets it.
void GlCallWatch::start() {
  liveCounts.fill(0);
  liveOrderLength = 0;
  watching = true;
}

// Counting ends before the results are copied. The copies belong to this watch, so they outlast
// the start of another one.
void GlCallWatch::stop() {
  watching = false;
  counts_ = liveCounts;
  order_.assign(liveOrder.begin(), liveOrder.begin() + liveOrderLength);
}

// A name that is not in the table gives 0, just like a function that was not called, so a misspelt
// name goes unnoticed.
int GlCallWatch::count(std::string_view name) const {
  const int id = callId(name);
  return id >= 0 ? counts_[id] : 0;
}

// With two glTexImage2D and three glTexParameteri calls, the prefix "glTex" gives 5. An empty
// prefix adds up the whole table.
int GlCallWatch::countPrefix(std::string_view prefix) const {
  int total = 0;
  for (int i = 0; i < GL_CALL_COUNT; ++i) {
    if (std::string_view(NAMES[i]).starts_with(prefix)) {
      total += counts_[i];
    }
  }
  return total;
}

// Functions that were not called are left out, so two watches can be compared directly as maps.
std::map<std::string, int> GlCallWatch::calls() const {
  std::map<std::string, int> named;
  for (int i = 0; i < GL_CALL_COUNT; ++i) {
    if (counts_[i] != 0) {
      named[NAMES[i]] = counts_[i];
    }
  }
  return named;
}

// Names in call order, repeats included. After a very long watch this is shorter than the sum of
// the counts, because the recorded order is capped.
std::vector<std::string> GlCallWatch::sequence() const {
  std::vector<std::string> names;
  names.reserve(order_.size());
  for (int call : order_) {
    names.emplace_back(NAMES[call]);
  }
  return names;
}

} // namespace support
