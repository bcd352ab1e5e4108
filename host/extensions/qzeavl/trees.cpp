/*
 * Keeps pointers to the caller's records in an ordered set, compared by a key read from inside
 * each record. Creating a tree fixes the key description, and the callbacks reach the set through
 * the object's address. The records are not copied, so they must stay alive, with their key bytes
 * unchanged, while they are in the tree.
 */
#include "host/extensions/qzeavl/trees.h"

#include <cstring>
#include <set>

namespace nuvhost::qzeavl {

namespace {

// Compares unit by unit, and the first difference decides. With zero units all records compare
// equal, so such a tree holds at most one.
struct KeyOrder {
  nuv::TreeKeyDescription key;
  bool operator()(const void* a, const void* b) const {
    const auto* x = static_cast<const std::uint8_t*>(a) + key.offset;
    const auto* y = static_cast<const std::uint8_t*>(b) + key.offset;
    for (int u = 0; u < key.units; ++u) {
      if (key.unit_kind == nuv::kTreeKeyDoubles) {
        double p = 0, q = 0;
        // Copying the bytes out avoids any alignment demand on the key's place in the record.
        std::memcpy(&p, x + 8 * u, 8);
        std::memcpy(&q, y + 8 * u, 8);
        if (p != q) return p < q;
      } else if (key.unit_kind == nuv::kTreeKeyIntegers) {
        std::int32_t p = 0, q = 0;
        std::memcpy(&p, x + 4 * u, 4);
        std::memcpy(&q, y + 4 * u, 4);
        if (p != q) return p < q;
      } else {
        // For byte keys units is the length in bytes, so one comparison settles the whole run on
        // the first pass.
        return std::memcmp(x, y, static_cast<std::size_t>(key.units)) < 0;
      }
    }
    return false;
  }
};

using RecordSet = std::set<void*, KeyOrder>;

// The object the module sees comes first, so a tree is found from it.
struct Tree {
  nuv::TreeObject object;
  RecordSet* records;
};

Tree* Of(nuv::TreeObject* self) { return reinterpret_cast<Tree*>(self); }
static_assert(offsetof(Tree, object) == 0);

int ReleaseTree(nuv::TreeObject* self) {
  // The set is reached through the tree and has to go first. Only the pointers are dropped; the
  // records remain the caller's.
  delete Of(self)->records;
  delete Of(self);
  return 0;
}
// If the key is already present, the earlier record is returned and the new one is not stored. The
// caller can tell by comparing the result with the pointer it passed.
void* Insert(nuv::TreeObject* self, void* record) { return *Of(self)->records->insert(record).first; }
// The probe needs valid bytes only where the key lies, since nothing else in it is read.
void* Find(nuv::TreeObject* self, const void* probe) {
  auto& records = *Of(self)->records;
  auto at = records.find(const_cast<void*>(probe));
  return at != records.end() ? *at : nullptr;
}
void* First(nuv::TreeObject* self) {
  auto& records = *Of(self)->records;
  return records.empty() ? nullptr : *records.begin();
}
// Searches by key, so the record itself need not be in the tree. With keys 10, 20 and 30, a record
// keyed 15 leads to 20, and one keyed 30 gives null.
void* Next(nuv::TreeObject* self, const void* record) {
  auto& records = *Of(self)->records;
  auto at = records.upper_bound(const_cast<void*>(record));
  return at != records.end() ? *at : nullptr;
}
int Clear(nuv::TreeObject* self) {
  Of(self)->records->clear();
  return 0;
}

nuv::TreeObject* CreateTree(nuv::TreeExtension*, const nuv::TreeKeyDescription* key) {
  if (key == nullptr || key->units < 0 || key->offset < 0) return nullptr;
  auto* tree = new Tree{};
  // The description is copied into the comparator, so the caller's own copy may go away after this
  // call.
  tree->records = new RecordSet(KeyOrder{*key});
  tree->object.release = &ReleaseTree;
  tree->object.insert = &Insert;
  tree->object.find = &Find;
  tree->object.first = &First;
  tree->object.next = &Next;
  tree->object.clear = &Clear;
  return &tree->object;
}

int ReleaseExtension(nuv::TreeExtension* self) {
  delete self;
  return 0;
}

}  // namespace

nuv::ExtensionObject* MakeExtension() {
  auto* extension = new nuv::TreeExtension{};
  extension->release = &ReleaseExtension;
  extension->create_tree = &CreateTree;
  return reinterpret_cast<nuv::ExtensionObject*>(extension);
}

}  // namespace nuvhost::qzeavl
