//===-- OZMMetaClass.cpp - Class descriptions -----------------------------===//
//
// The process-wide table of meta-classes by name and the name-based class
// identifiers. The table is made on first use and never destroyed, so that
// static objects of other libraries can reach it while those libraries load
// and unload.
//
//===----------------------------------------------------------------------===//
#include "OZMMetaClass.h"

#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "OZMBaseUnknown.h"

namespace {

// Keeps one shared description per class name and answers kind-of and interface questions by
// walking parent links. DeclareInterface and fct_RetrieveMetaObject look the name up under the
// table's lock and build an object only when its slot is empty, so the first successful
// registration decides the contents and later callers get the same pointer, whatever they pass.
// DeclareInterface stores the identifier it is given, while fct_RetrieveMetaObject derives one
// from the name. The parent walks take no lock, so a description and its parents must stay alive
// and unchanged once handed out.
const char kRootClassName[] = "OZMBaseUnknown";

struct MetaClassTable {
  std::mutex mutex;
  // A slot stays null when its allocation failed: Find then answers as for an unknown name, and
  // the next registration tries again.
  std::map<std::string, OZMMetaClass*> byName;
};

MetaClassTable& Table() {
  static MetaClassTable* table = new MetaClassTable();  // never destroyed, see above
  return *table;
}

//===-- Name-based identifiers -----------------------------------------===//

// SHA-1 of a short message; enough for identifiers, not for security.
class Sha1 {
 public:
  // Between calls _blockUsed stays below 64, because Compress resets it as soon as a block fills.
  void Add(const unsigned char* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      _block[_blockUsed++] = bytes[i];
      if (_blockUsed == 64) Compress();
    }
    _totalBytes += count;
  }

  void Finish(unsigned char digest[20]) {
    // Taken before padding, since Add counts the padding bytes too. A 31-byte message gives 248
    // bits; the 0x80 byte makes 32, 24 zeros reach 56, and the length completes the block at 64.
    // With 60 bytes the zeros run through the end of that block and on to 56 in the next.
    const std::uint64_t bits = _totalBytes * 8;
    const unsigned char one = 0x80;
    Add(&one, 1);
    const unsigned char zero = 0;
    while (_blockUsed != 56) Add(&zero, 1);
    unsigned char length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    // These eight bytes fill the block exactly, so the last Compress has run before _h is read.
    Add(length, 8);
    for (int i = 0; i < 20; ++i)
      digest[i] = static_cast<unsigned char>(_h[i / 4] >> (24 - 8 * (i % 4)));
  }

 private:
  // `count` must be 1 to 31: with 0 the right shift would be by 32, which is undefined.
  static std::uint32_t Rotate(std::uint32_t value, int count) {
    return (value << count) | (value >> (32 - count));
  }

  void Compress() {
    std::uint32_t w[80];
    // Bytes are widened before shifting and joined high byte first, so the words are the same on
    // any host byte order.
    for (std::size_t i = 0; i < 16; ++i)
      w[i] = (std::uint32_t{_block[4 * i]} << 24) | (std::uint32_t{_block[4 * i + 1]} << 16) |
             (std::uint32_t{_block[4 * i + 2]} << 8) | std::uint32_t{_block[4 * i + 3]};
    for (int i = 16; i < 80; ++i) w[i] = Rotate(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    std::uint32_t a = _h[0], b = _h[1], c = _h[2], d = _h[3], e = _h[4];
    for (int i = 0; i < 80; ++i) {
      std::uint32_t f, k;
      if (i < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999;
      } else if (i < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDC;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6;
      }
      // The sums rely on unsigned arithmetic wrapping at 32 bits.
      const std::uint32_t next = Rotate(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = Rotate(b, 30);
      b = a;
      a = next;
    }
    _h[0] += a;
    _h[1] += b;
    _h[2] += c;
    _h[3] += d;
    _h[4] += e;
    _blockUsed = 0;
  }

  std::uint32_t _h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  unsigned char _block[64] = {};
  std::size_t _blockUsed = 0;
  std::uint64_t _totalBytes = 0;
};

// The namespace all class names are hashed in, so that class identifiers do
// not collide with name-based identifiers made elsewhere for the same text.
const unsigned char kClassNamespace[16] = {0x3F, 0x1C, 0x9A, 0x72, 0x5B, 0x0E, 0x4D, 0x61,
                                           0x8E, 0x27, 0x90, 0x4A, 0xD3, 0x1B, 0x6C, 0x58};

// A version-5 (SHA-1, name-based) identifier of `name`.
GUID ClassIdFromName(const std::string& name) {
  Sha1 sha;
  sha.Add(kClassNamespace, sizeof kClassNamespace);
  sha.Add(reinterpret_cast<const unsigned char*>(name.data()), name.size());
  unsigned char digest[20];
  sha.Finish(digest);
  // Only the high four bits change: 0xAB becomes 0x5B. The next line likewise replaces the top two
  // bits, so 0xFF becomes 0xBF.
  digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x50);  // version 5
  digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);  // RFC 4122 variant
  GUID id;
  id.Data1 = (std::uint32_t{digest[0]} << 24) | (std::uint32_t{digest[1]} << 16) |
             (std::uint32_t{digest[2]} << 8) | std::uint32_t{digest[3]};
  id.Data2 = static_cast<std::uint16_t>((digest[4] << 8) | digest[5]);
  id.Data3 = static_cast<std::uint16_t>((digest[6] << 8) | digest[7]);
  // Digest bytes 8 to 15 end the identifier; the last four of the 20 are dropped.
  for (int i = 0; i < 8; ++i) id.Data4[i] = digest[8 + i];
  return id;
}

// Building a std::string from a null pointer is undefined, so null becomes "".
const char* OrEmpty(const char* text) {
  return text != nullptr ? text : "";
}

}  // namespace

OZMMetaClass::OZMMetaClass(const char* className, ENUMTypeOfClass kind, OZMMetaClass* parent,
                           const char* lateTypeName, const char* frameworkName,
                           std::int32_t objectSize, const GUID& id)
    : _className(OrEmpty(className)),
      _kind(kind),
      _parent(parent),
      _lateTypeName(OrEmpty(lateTypeName)),
      _frameworkName(OrEmpty(frameworkName)),
      _objectSize(objectSize),
      _id(id) {}

int OZMMetaClass::IsAKindOf(const char* name) const {
  if (name == nullptr) return 0;
  // The root name matches for every class, even when no parent chain contains it.
  if (std::strcmp(name, kRootClassName) == 0) return 1;
  for (const OZMMetaClass* meta = this; meta != nullptr; meta = meta->_parent)
    if (meta->_className == name) return 1;
  return 0;
}

int OZMMetaClass::Implements(const IID& iid) const {
  if (iid == IID_IUnknown) return 1;  // the root interface of every class
  // Only interface entries are compared, so asking with a component's own name-based identifier
  // gives 0.
  for (const OZMMetaClass* meta = this; meta != nullptr; meta = meta->_parent)
    if (meta->_kind == OZMTypeOfClass_Interface && meta->_id == iid) return 1;
  return 0;
}

OZMMetaClass* OZMMetaClass::DeclareInterface(const char* name, const IID& iid) {
  if (name == nullptr || *name == '\0') return nullptr;
  MetaClassTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  // Inserts a null slot for a new name; the reference is used only while the lock is held.
  OZMMetaClass*& slot = table.byName[name];
  if (slot == nullptr)
    slot = new (std::nothrow)
        OZMMetaClass(name, OZMTypeOfClass_Interface, nullptr, "OZMNull", "", 0, iid);
  return slot;
}

OZMMetaClass* OZMMetaClass::Find(const char* name) {
  if (name == nullptr) return nullptr;
  MetaClassTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto found = table.byName.find(name);
  return found != table.byName.end() ? found->second : nullptr;
}

OZMMetaClass* fct_RetrieveMetaObject(const char* className, int kind, OZMMetaClass* parent,
                                     const char* lateTypeName, const char* frameworkName,
                                     std::int32_t objectSize) {
  if (className == nullptr || *className == '\0') return nullptr;
  MetaClassTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  OZMMetaClass*& slot = table.byName[className];
  if (slot == nullptr) {
    // Any other number is stored as OZMTypeOfClass_Unknown, and Implements then passes over that
    // entry.
    const ENUMTypeOfClass typeOfClass =
        kind == OZMTypeOfClass_Component || kind == OZMTypeOfClass_Interface
            ? static_cast<ENUMTypeOfClass>(kind)
            : OZMTypeOfClass_Unknown;
    slot = new (std::nothrow) OZMMetaClass(className, typeOfClass, parent, lateTypeName,
                                           frameworkName, objectSize, ClassIdFromName(className));
  }
  return slot;
}
