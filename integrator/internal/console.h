// Where the integrator's console lines go. By default every line (refused input, abnormal end) is
// written to standard output. A caller that reports outcomes in its own way (the C++ interface of
// <integrator/solve.h>) hands in a line sink for the duration of a call: the lines of the calls made
// on that thread then go to the sink instead, byte for byte the same text without the line break.
// The sink is per thread and restored by the guard, so calls on other threads and the enclosing
// call of a nested one keep their own destination.
#pragma once

namespace taviro::radau::internal {

using ConsoleLineSink = void (*)(const char* line, void* context);

// Routes this thread's integrator lines to sink(line, context) while the guard lives.
class ConsoleRedirect {
 public:
  ConsoleRedirect(ConsoleLineSink sink, void* context);
  ~ConsoleRedirect();
  ConsoleRedirect(const ConsoleRedirect&) = delete;
  ConsoleRedirect& operator=(const ConsoleRedirect&) = delete;

 private:
  ConsoleLineSink savedSink_;
  void* savedContext_;
};

// Formats one line as printf does and writes it, followed by a line break, to standard output or to
// the thread's sink (without the line break).
void writeConsoleLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace taviro::radau::internal
