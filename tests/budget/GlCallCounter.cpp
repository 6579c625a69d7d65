#include "GlCallCounter.h"

#include <GL/glew.h>

#include <dlfcn.h>

#include <cstring>

// The forwarders must be visible to the plugin binary's symbol lookup: the
// executable is linked with its symbols exported, and these carry default
// visibility whatever the build's preset.
#define BUDGET_EXPORT __attribute__((visibility("default")))

namespace budget {

namespace {

// What the running watch has seen. Fixed storage: counting must not allocate,
// since the same tests count the plugin's heap allocations at the same time.
thread_local bool watching = false;
std::array<int, GL_CALL_COUNT> liveCounts{};
constexpr int ORDER_CAPACITY = 8192;
std::array<int, ORDER_CAPACITY> liveOrder{};
int liveOrderLength = 0;
bool installed = false;

void note(int call) {
  if (watching) {
    ++liveCounts[call];
    if (liveOrderLength < ORDER_CAPACITY) {
      liveOrder[liveOrderLength++] = call;
    }
  }
}

constexpr std::array<const char*, GL_CALL_COUNT> NAMES{
#define BUDGET_GL11_NAME(name) #name,
#define BUDGET_GLEW_NAME(suffix) "gl" #suffix,
    BUDGET_GL11_CALLS(BUDGET_GL11_NAME) BUDGET_GLEW_CALLS(BUDGET_GLEW_NAME)
#undef BUDGET_GL11_NAME
#undef BUDGET_GLEW_NAME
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
  void* address = dlsym(RTLD_NEXT, name);
  Function function = nullptr;
  static_assert(sizeof function == sizeof address);
  std::memcpy(&function, &address, sizeof function);
  return function;
}

// A counting forwarder in place of one of GLEW's function pointers.
template <auto* Slot, typename Function = std::remove_pointer_t<decltype(Slot)>> struct GlewHook;
template <auto* Slot, typename Result, typename... Args>
struct GlewHook<Slot, Result(GLAPIENTRY*)(Args...)> {
  static inline Result(GLAPIENTRY* original)(Args...) = nullptr;
  static inline int id = 0;
  static Result GLAPIENTRY call(Args... args) {
    note(id);
    return original(args...);
  }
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
#define BUDGET_INSTALL(suffix) GlewHook<&__glew##suffix>::install(gl##suffix##_id);
  BUDGET_GLEW_CALLS(BUDGET_INSTALL)
#undef BUDGET_INSTALL
}

} // namespace

} // namespace budget

// ---- OpenGL 1.1: the executable's own definitions, forwarding to the system's

#define BUDGET_FORWARD(Result, name, params, args)                                                 \
  namespace {                                                                                      \
  Result(GLAPIENTRY* next_##name) params = nullptr;                                                \
  }                                                                                                \
  extern "C" BUDGET_EXPORT Result GLAPIENTRY name params {                                         \
    if (next_##name == nullptr) {                                                                  \
      next_##name = budget::nextDefinition<decltype(next_##name)>(#name);                          \
    }                                                                                              \
    budget::note(budget::name##_id);                                                               \
    return next_##name args;                                                                       \
  }

BUDGET_FORWARD(void, glBindTexture, (GLenum target, GLuint texture), (target, texture))
BUDGET_FORWARD(void, glClear, (GLbitfield mask), (mask))
BUDGET_FORWARD(void, glDeleteTextures, (GLsizei n, const GLuint* textures), (n, textures))
BUDGET_FORWARD(void, glDisable, (GLenum cap), (cap))
BUDGET_FORWARD(void, glDrawArrays, (GLenum mode, GLint first, GLsizei count), (mode, first, count))
BUDGET_FORWARD(void, glEnable, (GLenum cap), (cap))
BUDGET_FORWARD(void, glFinish, (void), ())
BUDGET_FORWARD(void, glFlush, (void), ())
BUDGET_FORWARD(void, glGenTextures, (GLsizei n, GLuint* textures), (n, textures))
BUDGET_FORWARD(GLenum, glGetError, (void), ())
BUDGET_FORWARD(void, glGetIntegerv, (GLenum pname, GLint* params), (pname, params))
BUDGET_FORWARD(void, glScissor, (GLint x, GLint y, GLsizei width, GLsizei height),
               (x, y, width, height))
BUDGET_FORWARD(void, glTexImage2D,
               (GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height,
                GLint border, GLenum format, GLenum type, const void* pixels),
               (target, level, internalformat, width, height, border, format, type, pixels))
BUDGET_FORWARD(void, glTexParameteri, (GLenum target, GLenum pname, GLint param),
               (target, pname, param))
BUDGET_FORWARD(void, glViewport, (GLint x, GLint y, GLsizei width, GLsizei height),
               (x, y, width, height))
#undef BUDGET_FORWARD

namespace {
// Resolved ahead of any watch: dlsym may allocate.
void resolveGl11() {
#define BUDGET_RESOLVE(name)                                                                       \
  if (next_##name == nullptr) {                                                                    \
    next_##name = budget::nextDefinition<decltype(next_##name)>(#name);                            \
  }
  BUDGET_GL11_CALLS(BUDGET_RESOLVE)
#undef BUDGET_RESOLVE
}
} // namespace

// A plugin starts GLEW itself on its first instance, which puts the driver's
// pointers back; the layer goes back in place right after.
extern "C" BUDGET_EXPORT GLenum GLEWAPIENTRY glewInit(void) {
  static const auto next = budget::nextDefinition<GLenum(GLEWAPIENTRY*)(void)>("glewInit");
  const GLenum result = next();
  if (budget::installed) {
    budget::installGlewHooks();
  }
  return result;
}

namespace budget {

const char* glCallName(int call) {
  return call >= 0 && call < GL_CALL_COUNT ? NAMES[call] : "?";
}

bool countsImportedSymbol(std::string_view symbol) {
  constexpr std::string_view GLEW_PREFIX = "__glew";
  if (symbol.starts_with(GLEW_PREFIX)) {
    symbol.remove_prefix(GLEW_PREFIX.size());
    for (int i = 0; i < GL_CALL_COUNT; ++i) {
      const std::string_view name = NAMES[i];
      if (name.substr(2) == symbol) {
        return i > static_cast<int>(glViewport_id); // a GLEW entry, not a 1.1 one
      }
    }
    return false;
  }
  return callId(symbol) >= 0 && callId(symbol) <= static_cast<int>(glViewport_id);
}

void installGlCallCounter() {
  resolveGl11();
  installGlewHooks();
  installed = true;
}

void GlCallWatch::start() {
  liveCounts.fill(0);
  liveOrderLength = 0;
  watching = true;
}

void GlCallWatch::stop() {
  watching = false;
  counts_ = liveCounts;
  order_.assign(liveOrder.begin(), liveOrder.begin() + liveOrderLength);
}

int GlCallWatch::count(std::string_view name) const {
  const int id = callId(name);
  return id >= 0 ? counts_[id] : 0;
}

int GlCallWatch::countPrefix(std::string_view prefix) const {
  int total = 0;
  for (int i = 0; i < GL_CALL_COUNT; ++i) {
    if (std::string_view(NAMES[i]).starts_with(prefix)) {
      total += counts_[i];
    }
  }
  return total;
}

std::map<std::string, int> GlCallWatch::calls() const {
  std::map<std::string, int> named;
  for (int i = 0; i < GL_CALL_COUNT; ++i) {
    if (counts_[i] != 0) {
      named[NAMES[i]] = counts_[i];
    }
  }
  return named;
}

std::vector<std::string> GlCallWatch::sequence() const {
  std::vector<std::string> names;
  names.reserve(order_.size());
  for (int call : order_) {
    names.emplace_back(NAMES[call]);
  }
  return names;
}

} // namespace budget
