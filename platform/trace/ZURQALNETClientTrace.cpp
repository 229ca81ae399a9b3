//===-- ZURQALNETClientTrace.cpp - Trace channels and steps ---------------===//
//
// The process-wide part (the live channels, the configuration, the capture
// buffer and the configured output file) lives in one registry that is made
// on first use and never destroyed, so that static channels of any library
// may be built and destroyed while that library loads and unloads.
//
// Locks, always taken in this order: the registry's lock (live list,
// configuration, capture names), a channel's lock (its unfinished lines),
// the output lock (the destinations and the capture buffer). Switching a
// channel on or off only stores its atomic flags.
//
//===----------------------------------------------------------------------===//
#include "ZURQALNETClientTrace.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "OZMSystemBackend.h"
#include "OZMUnicodeString.h"
#if defined(OZM_TEST_HOOKS)
#include "OZMTestHooks.h"
#endif

const char* const ZURQALNETClientTrace_returns = "returns ";
const char* const ZURQALNETClientTrace_nl = "\n";

namespace {

constexpr std::size_t kMinLineLimit = 64;
const char kCutMark[] = "...";

// A line a thread has begun but not ended yet. Each thread has its own, so
// that the pieces of lines written at once by several threads do not mix.
struct PendingLine {
  std::thread::id thread;
  std::string text;
  bool cut = false;  // text beyond the line limit was dropped
};

std::string ToLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string Trim(const std::string& text) {
  const char* blanks = " \t\r\n";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The channel names of a configuration list ("A, B" or "all"), without
// "all", which sets `*all`.
std::set<std::string> ParseChannelList(const char* channels, bool* all) {
  *all = false;
  std::set<std::string> names;
  const std::string list = channels != nullptr ? channels : "";
  for (std::size_t start = 0; start <= list.size();) {
    std::size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    const std::string name = Trim(list.substr(start, comma - start));
    if (ToLower(name) == "all")
      *all = true;
    else if (!name.empty())
      names.insert(name);
    start = comma + 1;
  }
  return names;
}

}  // namespace

struct ZURQALNETClientTrace::ChannelState {
  std::mutex mutex;
  std::vector<PendingLine> pending;
  // On by configuration (the channel then writes to its destination); a
  // channel switched on only by a capture writes to the capture buffer only.
  std::atomic<bool> configuredOn{false};
};

class ZURQALNETClientTraceRegistry {
 public:
  static ZURQALNETClientTraceRegistry& Get() {
    static ZURQALNETClientTraceRegistry* registry =
        new ZURQALNETClientTraceRegistry();  // never destroyed, see above
    return *registry;
  }

  void Add(ZURQALNETClientTrace* channel) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_configured)
      ConfigureLocked(std::getenv("QALNET_TRACE"), std::getenv("QALNET_TRACE_FILE"));
    _live.push_back(channel);
    Refresh(channel);
  }

  void Remove(ZURQALNETClientTrace* channel) {
    std::lock_guard<std::mutex> lock(_mutex);
    _live.erase(std::remove(_live.begin(), _live.end(), channel), _live.end());
  }

  void Configure(const char* channels, const char* filePath) {
    std::lock_guard<std::mutex> lock(_mutex);
    ConfigureLocked(channels, filePath);
  }

  void StartCapture(const char* name) {
    if (name == nullptr || *name == '\0') return;
    std::lock_guard<std::mutex> lock(_mutex);
    if (_captureNames.empty()) {
      std::lock_guard<std::mutex> output(_outputMutex);
      _captured.clear();
    }
    _captureNames.insert(name);
    for (ZURQALNETClientTrace* channel : _live) Refresh(channel);
  }

  std::string StopCapture() {
    std::lock_guard<std::mutex> lock(_mutex);
    _captureNames.clear();
    for (ZURQALNETClientTrace* channel : _live) Refresh(channel);
    std::lock_guard<std::mutex> output(_outputMutex);
    std::string text;
    text.swap(_captured);
    return text;
  }

  std::vector<std::string> LiveNames() {
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<std::string> names;
    names.reserve(_live.size());
    for (const ZURQALNETClientTrace* channel : _live) names.push_back(channel->_name);
    return names;
  }

  std::vector<std::string> UnknownNames(const char* channels) {
    bool all = false;
    std::set<std::string> names = ParseChannelList(channels, &all);
    std::lock_guard<std::mutex> lock(_mutex);
    for (const ZURQALNETClientTrace* channel : _live) names.erase(channel->_name);
    return std::vector<std::string>(names.begin(), names.end());
  }

  // Writes one finished line of `channel` (without its line end).
  void Write(const ZURQALNETClientTrace& channel, const std::string& line) {
    const bool toOutput = channel._state->configuredOn.load(std::memory_order_relaxed);
    const bool toCapture = channel._captured.load(std::memory_order_relaxed);
    if (!toOutput && !toCapture) return;
    std::string record;
    if (toOutput) {
      record.reserve(channel._title.size() + line.size() + 4);
      record.append(channel._title).append(" | ").append(line).push_back('\n');
    }
    std::lock_guard<std::mutex> output(_outputMutex);
    if (toOutput) WriteRecord(channel._destination, record);
    if (toCapture) _captured.append(line).push_back('\n');
  }

 private:
  ZURQALNETClientTraceRegistry() = default;

  void ConfigureLocked(const char* channels, const char* filePath) {
    _configured = true;
    _names = ParseChannelList(channels, &_all);
    {
      std::lock_guard<std::mutex> output(_outputMutex);
      if (_file != nullptr && _ownsFile) std::fclose(_file);
      _file = nullptr;
      _ownsFile = false;
      const std::string path = filePath != nullptr ? filePath : "";
      if (ToLower(path) == "stdout") {
        _file = stdout;
      } else if (ToLower(path) == "stderr") {
        _file = stderr;
      } else if (!path.empty()) {
        _file = ozm_platform::OpenFileForAppend(filePath);
        _ownsFile = true;
        if (_file == nullptr)
          std::fprintf(stderr, "trace: cannot open %s; channels write to their destinations\n",
                       filePath);
      }
    }
    for (ZURQALNETClientTrace* channel : _live) Refresh(channel);
  }

  // Sets the flags of `channel` from the configuration and the capture.
  void Refresh(ZURQALNETClientTrace* channel) {
    const bool on = _all || _names.count(channel->_name) != 0;
    const bool captured = _captureNames.count(channel->_name) != 0;
    channel->_state->configuredOn.store(on, std::memory_order_relaxed);
    channel->_captured.store(captured, std::memory_order_relaxed);
    channel->_active.store(on || captured, std::memory_order_relaxed);
  }

  // Under the output lock. One write per line, so lines of several channels
  // and threads never mix.
  void WriteRecord(const std::string& destination, const std::string& record) {
    std::FILE* out = _file;
    bool opened = false;
    if (out == nullptr) {
      const std::string kind = ToLower(destination);
      if (kind == "stdout") {
        out = stdout;
      } else if (kind == "stderr") {
        out = stderr;
      } else {
        out = ozm_platform::OpenFileForAppend(destination.c_str());
        opened = out != nullptr;
      }
    }
    if (out == nullptr) return;
    std::fwrite(record.data(), 1, record.size(), out);
    std::fflush(out);
    if (opened) std::fclose(out);
  }

  std::mutex _mutex;
  std::vector<ZURQALNETClientTrace*> _live;
  bool _configured = false;  // Configure ran (the environment is read before the first)
  bool _all = false;
  std::set<std::string> _names;
  std::set<std::string> _captureNames;

  std::mutex _outputMutex;
  std::FILE* _file = nullptr;  // the configured file, in place of every destination
  bool _ownsFile = false;      // false for the standard streams
  std::string _captured;
};

//===-- Channels -----------------------------------------------------------===//

ZURQALNETClientTrace::ZURQALNETClientTrace(char* name, char* title, char* destination,
                                           int lineLimit, OZMTraMode /*mode*/)
    : _name(name != nullptr ? name : ""),
      _title(title != nullptr && *title != '\0' ? title : _name),
      _destination(destination != nullptr && *destination != '\0' ? destination : "STDOUT"),
      _lineLimit(std::max(kMinLineLimit, static_cast<std::size_t>(std::max(lineLimit, 0)))),
      _state(new ChannelState()) {
  ZURQALNETClientTraceRegistry::Get().Add(this);
#if defined(OZM_TEST_HOOKS)
  OZMRecordLoadEvent("channel+ " + _name);
#endif
}

ZURQALNETClientTrace::~ZURQALNETClientTrace() {
  {
    std::lock_guard<std::mutex> lock(_state->mutex);
    for (PendingLine& line : _state->pending) {
      if (line.cut) line.text += kCutMark;
      EmitLine(line.text);
    }
    _state->pending.clear();
  }
  ZURQALNETClientTraceRegistry::Get().Remove(this);
#if defined(OZM_TEST_HOOKS)
  OZMRecordLoadEvent("channel- " + _name);
#endif
  delete _state;
}

void ZURQALNETClientTrace::Configure(const char* channels, const char* filePath) {
  ZURQALNETClientTraceRegistry::Get().Configure(channels, filePath);
}

void ZURQALNETClientTrace::ConfigureFromEnvironment() {
  Configure(std::getenv("QALNET_TRACE"), std::getenv("QALNET_TRACE_FILE"));
}

void ZURQALNETClientTrace::StartCapture(const char* name) {
  ZURQALNETClientTraceRegistry::Get().StartCapture(name);
}

std::string ZURQALNETClientTrace::StopCapture() {
  return ZURQALNETClientTraceRegistry::Get().StopCapture();
}

std::vector<std::string> ZURQALNETClientTrace::LiveChannelNames() {
  return ZURQALNETClientTraceRegistry::Get().LiveNames();
}

std::vector<std::string> ZURQALNETClientTrace::UnknownChannelNames(const char* channels) {
  return ZURQALNETClientTraceRegistry::Get().UnknownNames(channels);
}

void ZURQALNETClientTrace::Put(const char* text) {
  if (text != nullptr) Append(text, std::strlen(text));
}

void ZURQALNETClientTrace::Put(const OZMUnicodeString& text) {
  const std::string& bytes = text.GetUTF8();
  Append(bytes.data(), bytes.size());
}

void ZURQALNETClientTrace::Put(long long number) {
  char digits[32];
  const int count = std::snprintf(digits, sizeof digits, "%lld", number);
  if (count > 0) Append(digits, static_cast<std::size_t>(count));
}

void ZURQALNETClientTrace::Append(const char* text, std::size_t length) {
  ChannelState& state = *_state;
  std::lock_guard<std::mutex> lock(state.mutex);
  const std::thread::id self = std::this_thread::get_id();
  auto mine = std::find_if(state.pending.begin(), state.pending.end(),
                           [self](const PendingLine& line) { return line.thread == self; });
  if (mine == state.pending.end()) {
    state.pending.push_back(PendingLine{self, std::string(), false});
    mine = state.pending.end() - 1;
  }
  PendingLine& line = *mine;
  while (length > 0) {
    const void* end = std::memchr(text, '\n', length);
    const std::size_t piece =
        end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - text) : length;
    if (!line.cut) {
      const std::size_t room = _lineLimit - line.text.size();
      if (piece <= room) {
        line.text.append(text, piece);
      } else {
        // Cut on a character boundary: never keep part of a UTF-8 sequence.
        std::size_t keep = room;
        while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
        line.text.append(text, keep);
        line.cut = true;
      }
    }
    if (end == nullptr) break;
    if (line.cut) line.text += kCutMark;
    EmitLine(line.text);
    line.text.clear();
    line.cut = false;
    text += piece + 1;
    length -= piece + 1;
  }
  if (line.text.empty() && !line.cut) state.pending.erase(mine);
}

void ZURQALNETClientTrace::EmitLine(const std::string& line) {
  ZURQALNETClientTraceRegistry::Get().Write(*this, line);
}

namespace {

// Ends the calling thread's unfinished line of a channel (of its `pending`
// lines), if it has one, and writes `stepLine` after it. Called with the
// channel's lock held.
template <typename Emit>
void FlushThenWrite(std::vector<PendingLine>& pending, const std::string& stepLine, Emit emit) {
  const std::thread::id self = std::this_thread::get_id();
  auto mine = std::find_if(pending.begin(), pending.end(),
                           [self](const PendingLine& line) { return line.thread == self; });
  if (mine != pending.end()) {
    if (mine->cut) mine->text += kCutMark;
    emit(mine->text);
    pending.erase(mine);
  }
  emit(stepLine);
}

}  // namespace

void ZURQALNETClientTrace::OpenStep(const char* name) {
  if (!IsActive()) return;
  std::lock_guard<std::mutex> lock(_state->mutex);
  FlushThenWrite(_state->pending, std::string("> ") + (name != nullptr ? name : ""),
                 [this](const std::string& line) { EmitLine(line); });
}

void ZURQALNETClientTrace::CloseStep(const char* name) {
  if (!IsActive()) return;
  std::lock_guard<std::mutex> lock(_state->mutex);
  FlushThenWrite(_state->pending, std::string("< ") + (name != nullptr ? name : ""),
                 [this](const std::string& line) { EmitLine(line); });
}

//===-- Steps --------------------------------------------------------------===//

ZURQALNETClientTraceStep::ZURQALNETClientTraceStep(ZURQALNETClientTrace* channel, const char* name)
    : _channel(channel), _name(name), _opened(channel != nullptr && channel->IsActive()) {
  if (_opened) _channel->OpenStep(_name);
}

ZURQALNETClientTraceStep::~ZURQALNETClientTraceStep() {
  if (_opened) _channel->CloseStep(_name);
}
