// The host's balanced level trees (table 10): nodes are the caller's records,
// beginning with the links (left, right, 16-bit balance); the key lies at a
// byte offset and compares byte by byte over the key length. Also the
// host's check of a variable name (table 30 entry 193).
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/core/service_families.h"
#include "host/core/session.h"

namespace nuvhost {

namespace {

struct TreeLinks {
  TreeLinks* left;
  TreeLinks* right;
  std::int16_t balance;  // height(right) - height(left)
};

struct KeyShape {
  int length;
  std::intptr_t offset;
};

int CompareNodes(const TreeLinks* a, const TreeLinks* b, const KeyShape& key) {
  const auto* x = reinterpret_cast<const std::uint8_t*>(a) + key.offset;
  const auto* y = reinterpret_cast<const std::uint8_t*>(b) + key.offset;
  return key.length > 0 ? std::memcmp(x, y, static_cast<std::size_t>(key.length)) : 0;
}

TreeLinks* RotateLeft(TreeLinks* node) {
  TreeLinks* pivot = node->right;
  node->right = pivot->left;
  pivot->left = node;
  return pivot;
}

TreeLinks* RotateRight(TreeLinks* node) {
  TreeLinks* pivot = node->left;
  node->left = pivot->right;
  pivot->right = node;
  return pivot;
}

// Rebalances a node whose balance reached +-2; returns the new subtree root.
TreeLinks* Rebalance(TreeLinks* node) {
  if (node->balance == 2) {
    TreeLinks* right = node->right;
    if (right->balance >= 0) {
      TreeLinks* root = RotateLeft(node);
      if (right->balance == 0) {
        node->balance = 1;
        root->balance = -1;
      } else {
        node->balance = 0;
        root->balance = 0;
      }
      return root;
    }
    TreeLinks* middle = right->left;
    node->right = RotateRight(right);
    TreeLinks* root = RotateLeft(node);
    node->balance = middle->balance == 1 ? -1 : 0;
    right->balance = middle->balance == -1 ? 1 : 0;
    root->balance = 0;
    return root;
  }
  TreeLinks* left = node->left;
  if (left->balance <= 0) {
    TreeLinks* root = RotateRight(node);
    if (left->balance == 0) {
      node->balance = -1;
      root->balance = 1;
    } else {
      node->balance = 0;
      root->balance = 0;
    }
    return root;
  }
  TreeLinks* middle = left->right;
  node->left = RotateLeft(left);
  TreeLinks* root = RotateRight(node);
  node->balance = middle->balance == -1 ? 1 : 0;
  left->balance = middle->balance == 1 ? -1 : 0;
  root->balance = 0;
  return root;
}

// Inserts `node` below `*slot`; returns the node holding the key and sets
// *grew when the subtree became taller.
TreeLinks* Insert(TreeLinks** slot, TreeLinks* node, const KeyShape& key, bool* grew) {
  TreeLinks* here = *slot;
  if (here == nullptr) {
    node->left = nullptr;
    node->right = nullptr;
    node->balance = 0;
    *slot = node;
    *grew = true;
    return node;
  }
  const int c = CompareNodes(node, here, key);
  if (c == 0) {
    *grew = false;
    return here;
  }
  TreeLinks* found = Insert(c < 0 ? &here->left : &here->right, node, key, grew);
  if (*grew) {
    here->balance = static_cast<std::int16_t>(here->balance + (c < 0 ? -1 : 1));
    if (here->balance == 0) {
      *grew = false;
    } else if (here->balance == 2 || here->balance == -2) {
      *slot = Rebalance(here);
      *grew = false;
    }
  }
  return found;
}

void* TreeInsert(void* root, void* node, int key_length, void* key_offset) {
  const KeyShape key{key_length, reinterpret_cast<std::intptr_t>(key_offset)};
  bool grew = false;
  return Insert(static_cast<TreeLinks**>(root), static_cast<TreeLinks*>(node), key, &grew);
}

// Afterwards the root holds the first node in key order and the first word
// of each node the next one.
int TreePrepareWalk(void* root) {
  auto** slot = static_cast<TreeLinks**>(root);
  std::vector<TreeLinks*> order;
  std::vector<TreeLinks*> stack;
  for (TreeLinks* node = *slot; node != nullptr || !stack.empty();) {
    if (node != nullptr) {
      stack.push_back(node);
      node = node->left;
    } else {
      node = stack.back();
      stack.pop_back();
      order.push_back(node);
      node = node->right;
    }
  }
  for (std::size_t i = 0; i < order.size(); ++i) {
    order[i]->left = i + 1 < order.size() ? order[i + 1] : nullptr;
  }
  *slot = order.empty() ? nullptr : order.front();
  return 0;
}

// Makes a text a valid variable name of the same length in place: under
// VALIDVARNAME=ANY every name is valid; otherwise letters, digits and
// underscores, not beginning with a digit.
int CheckName(void*, char* name, int length) {
  if (name == nullptr || length <= 0) return 0;
  const auto rule = Session::HasCurrent() ? Session::Current().Option("VALIDVARNAME") : std::nullopt;
  if (rule && ToUpper(*rule) == "ANY") return 0;
  for (int i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    const bool valid = std::isalnum(c) != 0 || c == '_';
    if (!valid || (i == 0 && std::isdigit(c) != 0)) name[i] = '_';
  }
  return 0;
}

}  // namespace

void InstallTreeServices(ServiceRegistry& registry) {
  registry.Install<nuv::svc::TreeInsert>(&TreeInsert);
  registry.Install<nuv::svc::TreePrepareWalk>(&TreePrepareWalk);
  registry.Install<nuv::svc::CheckName>(&CheckName);
}

}  // namespace nuvhost
