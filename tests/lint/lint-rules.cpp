// The lint's rules (.clang-tidy) on names written as the code writes them,
// and on each rule broken once: a line that ends in "// LINT: CHECK" must get
// a finding of that check, every other line none. check-lint-rules.py runs
// clang-tidy on it; it is not built.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#define LINT_FIXTURE_LIMIT 4
#define lintFixtureLimit 4  // LINT: readability-identifier-naming

namespace lint_fixture {
namespace Wrong {  // LINT: readability-identifier-naming
int g_inside = 0;
}  // namespace Wrong

constexpr int kLimit = 4;
constexpr int limit = 4;  // LINT: readability-identifier-naming
constexpr int OZMSOCK_E_LINT = -9;
const char kChannel[] = "Lint";
const char channel[] = "Lint";  // LINT: readability-identifier-naming
const int IID_ILint = 0;
int g_count = 0;
int count = 0;  // LINT: readability-identifier-naming
thread_local int t_lastError = 0;
char trLintName[] = "Lint";
int tr_Lint = 0;

enum class Mode { kOn, kOff };
enum class Side { kLeft, right };  // LINT: readability-identifier-naming
enum Option { kFirstOption = 1000, kSecondOption };
enum Choice { kYes, No };  // LINT: readability-identifier-naming
enum OZMLintMode { OZMLintMode_Default = 0, OZMLintWhole = 1 };

using Clock = int;
using clock_type = int;  // LINT: readability-identifier-naming
typedef int Count;
typedef int count_type;  // LINT: readability-identifier-naming

class ZURQALNETLintSample {
 public:
  static constexpr std::size_t kPieceSize = 500;
  static std::int32_t _iSocketRead;
  static int meta_object;
  static int reads;  // LINT: readability-identifier-naming

  void DoWork(int byteCount) { _count += byteCount; }
  void doWork() {}             // LINT: readability-identifier-naming
  void Take(int ByteCount) {}  // LINT: readability-identifier-naming
  int Sum() const { return _count + _depth + *_pNext + count_ + depth; }

 protected:
  int _depth = 0;
  int depth = 0;  // LINT: readability-identifier-naming

 private:
  int _count = 0;
  int* _pNext = nullptr;
  int count_ = 0;  // LINT: readability-identifier-naming
};

class lowerCase {};  // LINT: readability-identifier-naming

struct PlainRecord {
  int byteCount;
  int _byteCount;  // LINT: readability-identifier-naming
};

struct SystemMirror {
  std::uint32_t Data1;
  std::uint16_t sin_port;
  int Other;  // LINT: readability-identifier-naming
};

template <typename Socket>
int Use(Socket& socket) {
  return socket;
}
template <typename socket_type>  // LINT: readability-identifier-naming
int UseToo(socket_type& socket) {
  return socket;
}

int FreeFunction(int value, int last) {
  const int doubled = value * 2;
  static int calls = 0;
  static int Calls = 0;  // LINT: readability-identifier-naming
  int Result = doubled;  // LINT: readability-identifier-naming
  const int Third = 3;   // LINT: readability-identifier-naming
  return Result + Third + last + calls++ + Calls;
}
int free_function();  // LINT: readability-identifier-naming
int fct_RetrieveLint();
extern "C" int LINT_FIXTURE_INTERNAL_Lint();

// One of each group of bug checks, and one left out that stays off (two
// adjacent int parameters above).
std::string UseAfterMove(std::string text) {
  std::string taken = std::move(text);
  return taken + text;  // LINT: bugprone-use-after-move
}
constexpr std::size_t kWidened =
    64 * 1024;  // LINT: bugprone-implicit-widening-of-multiplication-result
std::size_t CopiedParameter(const std::string text) {  // LINT: performance-unnecessary-value-param
  return text.size();
}
int DivideByZero(int value) {
  const int zero = 0;
  return value / zero;  // LINT: clang-analyzer-core.DivideZero
}

}  // namespace lint_fixture
