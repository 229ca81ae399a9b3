//===-- ZURQALNETClientTrace.h - Trace channels and steps ------*- C++ -*-===//
///
/// \file
/// A trace channel is a named stream of diagnostic text. Code opens a
/// `ZURQALNETClientTraceStep` for each traced operation and inserts its
/// messages into the channel with `<<`; a message ends with "\n".
///
/// Channels are off by default and cost one branch per insertion while off:
/// nothing is formatted or allocated. They are switched on
///  - by the environment, read when the first channel is built:
///    QALNET_TRACE names the channels to switch on, separated by commas
///    ("ZURQALNETDetails,ZURQALNET"), or "all"; QALNET_TRACE_FILE names a file
///    that the text is appended to instead of the channel's destination;
///  - or at run time by ZURQALNETClientTrace::Configure.
/// A channel's destination "STDOUT" is standard output, "STDERR" standard
/// error; any other destination is a file path.
///
/// Output: one line per line of text, prefixed by the channel name and " | ".
/// A step shows as "> NAME" when opened and "< NAME" when closed. The returns
/// line is ZURQALNETClientTrace_returns, the result, ZURQALNETClientTrace_nl,
/// which reads "returns -2147467259" for E_FAIL.
///
/// Capture (for tests): StartCapture(name) switches every channel of that
/// name on and copies its lines, without the prefix, into memory; StopCapture
/// gives them back and restores the configuration.
///
/// Channels may be written from several threads; each line is written whole.
///
//===----------------------------------------------------------------------===//
#ifndef ZURQALNET_CLIENT_TRACE_H
#define ZURQALNET_CLIENT_TRACE_H

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "OZMTypes.h"

class OZMUnicodeString;

/// How a channel writes; only the default mode exists.
enum OZMTraMode { OZMTraMode_Default = 0 };

/// The returns marker and the newline marker of a returns line.
extern OZM_PLATFORM_API const char* const ZURQALNETClientTrace_returns;
extern OZM_PLATFORM_API const char* const ZURQALNETClientTrace_nl;

class OZM_PLATFORM_API ZURQALNETClientTrace {
 public:
  /// Builds the channel `name`. `title` names it in the output when it differs
  /// from `name`; `destination` is "STDOUT", "STDERR" or a file path;
  /// `lineLimit` is the longest line kept whole (longer lines are cut, with
  /// "..." appended; at least 64); `mode` must be OZMTraMode_Default.
  ZURQALNETClientTrace(char* name, char* title, char* destination, int lineLimit, OZMTraMode mode);
  ~ZURQALNETClientTrace();
  ZURQALNETClientTrace(const ZURQALNETClientTrace&) = delete;
  ZURQALNETClientTrace& operator=(const ZURQALNETClientTrace&) = delete;

  /// True while the channel writes anything.
  bool IsActive() const { return _active.load(std::memory_order_relaxed); }
  const char* GetName() const { return _name.c_str(); }

  ZURQALNETClientTrace& operator<<(const char* text) {
    if (IsActive()) Put(text);
    return *this;
  }
  ZURQALNETClientTrace& operator<<(const OZMUnicodeString& text) {
    if (IsActive()) Put(text);
    return *this;
  }
  ZURQALNETClientTrace& operator<<(std::int32_t number) {
    if (IsActive()) Put(static_cast<long long>(number));
    return *this;
  }
  ZURQALNETClientTrace& operator<<(long number) {
    if (IsActive()) Put(static_cast<long long>(number));
    return *this;
  }

  /// Switches channels on and off for the whole process. `channels` is a
  /// comma-separated list of channel names, "all", or null or "" for none;
  /// `filePath`, when not null or empty, receives the text of every channel
  /// in place of its destination; "STDOUT" and "STDERR" name the standard
  /// streams.
  static void Configure(const char* channels, const char* filePath);
  /// Configure from QALNET_TRACE and QALNET_TRACE_FILE.
  static void ConfigureFromEnvironment();

  /// Starts copying the lines of every channel named `name` into memory.
  static void StartCapture(const char* name);
  /// Ends the capture and gives the captured lines, each ending in "\n".
  static std::string StopCapture();

  /// Names of the channels that exist now, in the order they were built.
  static std::vector<std::string> LiveChannelNames();
  /// The names in `channels`, a list as Configure takes it (null: none),
  /// that no channel existing now has, sorted and each once; "all" is not
  /// among them. Names match as Configure matches them: case counts.
  static std::vector<std::string> UnknownChannelNames(const char* channels);

  // Used by ZURQALNETClientTraceStep.
  void OpenStep(const char* name);
  void CloseStep(const char* name);

 private:
  friend class ZURQALNETClientTraceRegistry;
  void Put(const char* text);
  void Put(const OZMUnicodeString& text);
  void Put(long long number);
  void Append(const char* text, std::size_t length);
  void EmitLine(const std::string& line);

  std::string _name;
  std::string _title;
  std::string _destination;
  std::size_t _lineLimit;
  std::atomic<bool> _active{false};
  std::atomic<bool> _captured{false};
  struct ChannelState;   // the unfinished lines of each thread and their lock
  ChannelState* _state;  // owned
};

/// One traced operation: opened when built, closed when destroyed, so it
/// closes on every way out of the operation.
class OZM_PLATFORM_API ZURQALNETClientTraceStep {
 public:
  ZURQALNETClientTraceStep(ZURQALNETClientTrace* channel, const char* name);
  ~ZURQALNETClientTraceStep();
  ZURQALNETClientTraceStep(const ZURQALNETClientTraceStep&) = delete;
  ZURQALNETClientTraceStep& operator=(const ZURQALNETClientTraceStep&) = delete;

  /// The channel the step writes to.
  ZURQALNETClientTrace& Trace() const { return *_channel; }

 private:
  ZURQALNETClientTrace* _channel;
  const char* _name;
  bool _opened;
};

#endif  // ZURQALNET_CLIENT_TRACE_H
