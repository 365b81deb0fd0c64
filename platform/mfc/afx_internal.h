// Internal: the maps from handles to the framework's objects. Attached
// (permanent) objects by handle; temporary objects by handle and class,
// owned here until the next idle time (or the end of the program). Handle
// values are not used again here as they are on the original (a generation
// in every value), so a loop that never idles, a modal dialog's, would keep
// a temporary for every DC it painted with and every window it looked up:
// temporaries whose handle has gone are let go as new ones are made.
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
  using Alive = bool (*)(void*);
  HandleMap(Clear clear, Alive alive) : clear_(clear), alive_(alive) {}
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
      if (++madeSincePrune_ >= kPruneEvery) PruneGone();
    }
    return slot;
  }
  void DeleteTemps() {
    madeSincePrune_ = 0;
    auto temps = std::move(temps_);
    temps_.clear();
    for (auto& [key, obj] : temps) {
      clear_(obj);
      delete obj;
    }
  }

 private:
  // Amortised: one walk of the temporaries per this many made.
  static constexpr size_t kPruneEvery = 32;

  void PruneGone() {
    madeSincePrune_ = 0;
    const DWORD error = ::GetLastError();  // the checks below must not change it
    for (auto it = temps_.begin(); it != temps_.end();) {
      if (alive_(it->first.first)) {
        ++it;
        continue;
      }
      Obj* obj = it->second;
      it = temps_.erase(it);
      clear_(obj);
      delete obj;
    }
    ::SetLastError(error);
  }

  Clear clear_;
  Alive alive_;
  size_t madeSincePrune_ = 0;
  std::unordered_map<void*, Obj*> permanent_;
  std::map<std::pair<void*, const CRuntimeClass*>, Obj*> temps_;
};

HandleMap<CWnd>& WndMap();

}  // namespace vlx::afx
