// The framework's collections: CArray and the typed arrays, CList and the
// typed lists walked with POSITION values.
//
// Misuse is a clear failure, never memory corruption: an index out of range
// throws std::out_of_range and a POSITION that does not name a live element of
// the list it is given to (null, removed, or another list's) throws
// std::invalid_argument, where the original asserts and throws its
// invalid-argument exception. A list keeps the nodes of removed elements for
// reuse until it is destroyed, so a stale POSITION is recognised, not followed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "afx/afxstr.h"
#include "win/types.h"

using INT_PTR = intptr_t;

// An opaque place in a list; null ends a walk.
struct VlxListPosition;
using POSITION = VlxListPosition*;

namespace vlx::afx {
[[noreturn]] void ThrowIndexOutOfRange(const char* collection, INT_PTR index, INT_PTR size);
[[noreturn]] void ThrowBadPosition(const char* operation);
}  // namespace vlx::afx

template <typename TYPE, typename ARG_TYPE = const TYPE&>
class CArray {
 public:
  CArray() = default;
  CArray(const CArray&) = delete;  // as on the original: use Copy
  CArray& operator=(const CArray&) = delete;
  virtual ~CArray() = default;

  INT_PTR GetSize() const { return static_cast<INT_PTR>(items_.size()); }
  INT_PTR GetCount() const { return GetSize(); }
  BOOL IsEmpty() const { return items_.empty(); }
  INT_PTR GetUpperBound() const { return GetSize() - 1; }
  // New elements are value-initialised; growBy is accepted and ignored.
  void SetSize(INT_PTR newSize, INT_PTR growBy = -1) {
    (void)growBy;
    if (newSize < 0) vlx::afx::ThrowIndexOutOfRange("CArray::SetSize", newSize, GetSize());
    items_.resize(static_cast<size_t>(newSize));
  }
  void FreeExtra() { items_.shrink_to_fit(); }
  void RemoveAll() { items_.clear(); }

  const TYPE& GetAt(INT_PTR index) const { return items_[Check("CArray::GetAt", index)]; }
  TYPE& GetAt(INT_PTR index) { return items_[Check("CArray::GetAt", index)]; }
  void SetAt(INT_PTR index, ARG_TYPE element) { items_[Check("CArray::SetAt", index)] = element; }
  TYPE& ElementAt(INT_PTR index) { return items_[Check("CArray::ElementAt", index)]; }
  const TYPE& ElementAt(INT_PTR index) const { return items_[Check("CArray::ElementAt", index)]; }
  const TYPE& operator[](INT_PTR index) const { return GetAt(index); }
  TYPE& operator[](INT_PTR index) { return ElementAt(index); }
  const TYPE* GetData() const { return items_.data(); }
  TYPE* GetData() { return items_.data(); }

  // Grows the array to reach index when needed.
  void SetAtGrow(INT_PTR index, ARG_TYPE element) {
    if (index < 0) vlx::afx::ThrowIndexOutOfRange("CArray::SetAtGrow", index, GetSize());
    if (index >= GetSize()) items_.resize(static_cast<size_t>(index) + 1);
    items_[static_cast<size_t>(index)] = element;
  }
  // The new element's index.
  INT_PTR Add(ARG_TYPE element) {
    items_.push_back(element);
    return GetSize() - 1;
  }
  // The index of the first appended element.
  INT_PTR Append(const CArray& other) {
    INT_PTR at = GetSize();
    if (&other == this) {
      std::vector<TYPE> copy(items_);
      items_.insert(items_.end(), copy.begin(), copy.end());
    } else {
      items_.insert(items_.end(), other.items_.begin(), other.items_.end());
    }
    return at;
  }
  void Copy(const CArray& other) {
    if (&other != this) items_ = other.items_;
  }
  // An index beyond the end grows the array up to it first, as on the original.
  void InsertAt(INT_PTR index, ARG_TYPE element, INT_PTR count = 1) {
    if (index < 0 || count < 0) vlx::afx::ThrowIndexOutOfRange("CArray::InsertAt", index, GetSize());
    TYPE copy(element);  // element may live in this array
    if (index > GetSize()) items_.resize(static_cast<size_t>(index));
    items_.insert(items_.begin() + index, static_cast<size_t>(count), copy);
  }
  void InsertAt(INT_PTR start, const CArray* other) {
    if (!other || start < 0 || start > GetSize()) vlx::afx::ThrowIndexOutOfRange("CArray::InsertAt", start, GetSize());
    std::vector<TYPE> copy(other->items_);
    items_.insert(items_.begin() + start, copy.begin(), copy.end());
  }
  void RemoveAt(INT_PTR index, INT_PTR count = 1) {
    if (index < 0 || count < 0 || index > GetSize() - count)
      vlx::afx::ThrowIndexOutOfRange("CArray::RemoveAt", index, GetSize());
    items_.erase(items_.begin() + index, items_.begin() + index + count);
  }

 private:
  size_t Check(const char* operation, INT_PTR index) const {
    if (index < 0 || index >= GetSize()) vlx::afx::ThrowIndexOutOfRange(operation, index, GetSize());
    return static_cast<size_t>(index);
  }

  std::vector<TYPE> items_;
};

class CStringArray : public CArray<CString, const CString&> {};
class CPtrArray : public CArray<void*, void*> {};
class CUIntArray : public CArray<UINT, UINT> {};
class CDWordArray : public CArray<DWORD, DWORD> {};

template <typename TYPE, typename ARG_TYPE = const TYPE&>
class CList {
 public:
  CList() = default;
  CList(const CList&) = delete;
  CList& operator=(const CList&) = delete;
  virtual ~CList() { RemoveAll(); }

  INT_PTR GetCount() const { return count_; }
  INT_PTR GetSize() const { return count_; }
  BOOL IsEmpty() const { return count_ == 0; }

  TYPE& GetHead() { return Value(NonEmpty(head_, "CList::GetHead")); }
  const TYPE& GetHead() const { return Value(NonEmpty(head_, "CList::GetHead")); }
  TYPE& GetTail() { return Value(NonEmpty(tail_, "CList::GetTail")); }
  const TYPE& GetTail() const { return Value(NonEmpty(tail_, "CList::GetTail")); }

  POSITION AddHead(ARG_TYPE element) { return Link(NewNode(element), nullptr, head_); }
  POSITION AddTail(ARG_TYPE element) { return Link(NewNode(element), tail_, nullptr); }
  void AddHead(const CList* other) {
    if (!other) return;
    std::vector<TYPE> copy = other->Values();  // other may be this list
    for (auto it = copy.rbegin(); it != copy.rend(); ++it) AddHead(*it);
  }
  void AddTail(const CList* other) {
    if (!other) return;
    std::vector<TYPE> copy = other->Values();
    for (const auto& v : copy) AddTail(v);
  }
  TYPE RemoveHead() {
    Node* n = NonEmpty(head_, "CList::RemoveHead");
    TYPE v = std::move(*n->value);
    Free(n);
    return v;
  }
  TYPE RemoveTail() {
    Node* n = NonEmpty(tail_, "CList::RemoveTail");
    TYPE v = std::move(*n->value);
    Free(n);
    return v;
  }
  void RemoveAll() {
    while (head_) Free(head_);
  }

  POSITION GetHeadPosition() const { return ToPos(head_); }
  POSITION GetTailPosition() const { return ToPos(tail_); }
  // The element at pos; pos moves to the next (null after the last).
  TYPE& GetNext(POSITION& pos) {
    Node* n = Live(pos, "CList::GetNext");
    pos = ToPos(n->next);
    return *n->value;
  }
  const TYPE& GetNext(POSITION& pos) const {
    Node* n = Live(pos, "CList::GetNext");
    pos = ToPos(n->next);
    return *n->value;
  }
  TYPE& GetPrev(POSITION& pos) {
    Node* n = Live(pos, "CList::GetPrev");
    pos = ToPos(n->prev);
    return *n->value;
  }
  const TYPE& GetPrev(POSITION& pos) const {
    Node* n = Live(pos, "CList::GetPrev");
    pos = ToPos(n->prev);
    return *n->value;
  }
  TYPE& GetAt(POSITION pos) { return *Live(pos, "CList::GetAt")->value; }
  const TYPE& GetAt(POSITION pos) const { return *Live(pos, "CList::GetAt")->value; }
  void SetAt(POSITION pos, ARG_TYPE element) { *Live(pos, "CList::SetAt")->value = element; }
  void RemoveAt(POSITION pos) { Free(Live(pos, "CList::RemoveAt")); }
  // A null position inserts at the head (before) or the tail (after).
  POSITION InsertBefore(POSITION pos, ARG_TYPE element) {
    if (!pos) return AddHead(element);
    Node* at = Live(pos, "CList::InsertBefore");
    return Link(NewNode(element), at->prev, at);
  }
  POSITION InsertAfter(POSITION pos, ARG_TYPE element) {
    if (!pos) return AddTail(element);
    Node* at = Live(pos, "CList::InsertAfter");
    return Link(NewNode(element), at, at->next);
  }
  // The first element equal to value after startAfter (from the head when null).
  POSITION Find(ARG_TYPE value, POSITION startAfter = nullptr) const {
    Node* n = startAfter ? Live(startAfter, "CList::Find")->next : head_;
    for (; n; n = n->next) {
      if (*n->value == value) return ToPos(n);
    }
    return nullptr;
  }
  // Null when index is outside the list.
  POSITION FindIndex(INT_PTR index) const {
    if (index < 0 || index >= count_) return nullptr;
    Node* n = head_;
    while (index-- > 0) n = n->next;
    return ToPos(n);
  }

 private:
  struct Node {
    Node* next = nullptr;
    Node* prev = nullptr;
    std::optional<TYPE> value;  // empty while the node waits in the free list
  };

  static POSITION ToPos(Node* n) { return reinterpret_cast<POSITION>(n); }
  static TYPE& Value(Node* n) { return *n->value; }
  Node* NonEmpty(Node* n, const char* operation) const {
    if (!n) vlx::afx::ThrowBadPosition(operation);
    return n;
  }
  // The node of pos when it is an element of this list; nodes are only ever
  // allocated by this list and kept until it is destroyed, so the check reads
  // no freed memory.
  Node* Live(POSITION pos, const char* operation) const {
    Node* n = reinterpret_cast<Node*>(pos);
    if (!n || !owned_.count(n) || !n->value) vlx::afx::ThrowBadPosition(operation);
    return n;
  }
  Node* NewNode(ARG_TYPE element) {
    TYPE copy(element);  // element may live in this list
    Node* n;
    if (!free_.empty()) {
      n = free_.back();
      free_.pop_back();
    } else {
      auto owned = std::make_unique<Node>();
      n = owned.get();
      nodes_.push_back(std::move(owned));
      owned_.insert(n);
    }
    n->value.emplace(std::move(copy));
    return n;
  }
  POSITION Link(Node* n, Node* prev, Node* next) {
    n->prev = prev;
    n->next = next;
    (prev ? prev->next : head_) = n;
    (next ? next->prev : tail_) = n;
    ++count_;
    return ToPos(n);
  }
  void Free(Node* n) {
    (n->prev ? n->prev->next : head_) = n->next;
    (n->next ? n->next->prev : tail_) = n->prev;
    n->next = n->prev = nullptr;
    n->value.reset();
    free_.push_back(n);
    --count_;
  }
  std::vector<TYPE> Values() const {
    std::vector<TYPE> out;
    for (Node* n = head_; n; n = n->next) out.push_back(*n->value);
    return out;
  }

  Node* head_ = nullptr;
  Node* tail_ = nullptr;
  INT_PTR count_ = 0;
  std::vector<std::unique_ptr<Node>> nodes_;
  std::unordered_set<const Node*> owned_;
  std::vector<Node*> free_;
};

class CStringList : public CList<CString, const CString&> {};
class CPtrList : public CList<void*, void*> {};
