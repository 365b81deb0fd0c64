// Internal: the maps from handles to the framework's objects. Attached
// (permanent) objects by handle; temporary objects by handle and class,
// owned here until the next idle time (or the end of the program).
#pragma once

#include <map>
#include <unordered_map>
#include <utility>

#include "afx/afxwin.h"

namespace vlx::afx {

template <typename Obj>
class HandleMap {
 public:
  using Clear = void (*)(Obj*);
  explicit HandleMap(Clear clear) : clear_(clear) {}
  ~HandleMap() { DeleteTemps(); }
  HandleMap(const HandleMap&) = delete;
  HandleMap& operator=(const HandleMap&) = delete;

  void Attach(void* h, Obj* o) { permanent_[h] = o; }
  void Detach(void* h) { permanent_.erase(h); }
  Obj* Permanent(void* h) const {
    auto it = permanent_.find(h);
    return it == permanent_.end() ? nullptr : it->second;
  }
  // The permanent object when it is of cls, else the temporary of cls, made
  // by make() and set to h by set().
  template <typename Set>
  Obj* Find(void* h, const CRuntimeClass* cls, Obj* (*make)(), Set set) {
    if (!h) return nullptr;
    if (Obj* p = Permanent(h); p && p->IsKindOf(cls)) return p;
    Obj*& slot = temps_[{h, cls}];
    if (!slot) {
      slot = make();
      set(slot, h);
    }
    return slot;
  }
  void DeleteTemps() {
    auto temps = std::move(temps_);
    temps_.clear();
    for (auto& [key, obj] : temps) {
      clear_(obj);
      delete obj;
    }
  }

 private:
  Clear clear_;
  std::unordered_map<void*, Obj*> permanent_;
  std::map<std::pair<void*, const CRuntimeClass*>, Obj*> temps_;
};

HandleMap<CWnd>& WndMap();

}  // namespace vlx::afx
