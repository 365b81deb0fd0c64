// Helpers for the source filters' tests: an owning interface pointer, a graph
// with the filter under test created by class id, and the log lines the
// filters write (captured from the error-log library).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "quasset/QuassetCapture.h"
#include "win/dshow/streams.h"
#include "win/objbase.h"
#include "win/text.h"

namespace sourcetest {

template <typename I>
class Ptr {
 public:
  Ptr() = default;
  explicit Ptr(I* raw) : p_(raw) {}
  Ptr(Ptr&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  Ptr& operator=(Ptr&& other) noexcept {
    if (this != std::addressof(other)) {
      Reset();
      p_ = other.p_;
      other.p_ = nullptr;
    }
    return *this;
  }
  ~Ptr() { Reset(); }
  Ptr(const Ptr&) = delete;
  Ptr& operator=(const Ptr&) = delete;
  void Reset() {
    if (p_ != nullptr) p_->Release();
    p_ = nullptr;
  }
  I* get() const { return p_; }
  I* operator->() const { return p_; }
  I** operator&() { return &p_; }
  operator I*() const { return p_; }
  void** out() { return reinterpret_cast<void**>(&p_); }

 private:
  I* p_ = nullptr;
};

template <typename I>
Ptr<I> Query(IUnknown* unknown, REFIID iid) {
  Ptr<I> out;
  EXPECT_EQ(unknown->QueryInterface(iid, out.out()), S_OK);
  return out;
}

// A filter graph with one filter created by class id.
struct Graph {
  Ptr<IGraphBuilder> builder;
  Ptr<IMediaControl> control;
  Ptr<IBaseFilter> filter;

  // Creates the graph and the filter and adds it under name.
  void Create(REFCLSID clsid, const wchar_t* name) {
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, builder.out()),
              S_OK);
    control = Query<IMediaControl>(builder, IID_IMediaControl);
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.out()), S_OK)
        << vlx::text::ToUtf8(vlx::com::LastActivationError());
    ASSERT_EQ(builder->AddFilter(filter, name), S_OK);
  }

  // Stops the graph, disconnects every connected pin of the filters and
  // removes them, as the graph owners do.
  void Dismantle() {
    if (!builder) return;
    if (control) control->Stop();
    std::vector<IBaseFilter*> filters;
    Ptr<IEnumFilters> all;
    if (SUCCEEDED(builder->EnumFilters(&all))) {
      IBaseFilter* f = nullptr;
      while (all->Next(1, &f, nullptr) == S_OK) filters.push_back(f);
    }
    for (IBaseFilter* f : filters) {
      Ptr<IEnumPins> pins;
      if (SUCCEEDED(f->EnumPins(&pins))) {
        IPin* pin = nullptr;
        while (pins->Next(1, &pin, nullptr) == S_OK) {
          Ptr<IPin> p(pin);
          Ptr<IPin> peer;
          if (p->ConnectedTo(&peer) == S_OK) {
            builder->Disconnect(peer);
            builder->Disconnect(p);
          }
        }
      }
    }
    for (IBaseFilter* f : filters) {
      builder->RemoveFilter(f);
      f->Release();
    }
    control.Reset();
    filter.Reset();
    builder.Reset();
  }
};

// The log lines written since the capture began, kept for several checks.
class Log {
 public:
  Log() { QuassetCaptureBegin(); }
  ~Log() { QuassetCaptureEnd(); }
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  const std::vector<QuassetLine>& Lines() {
    for (auto& l : QuassetCaptureTake()) lines_.push_back(std::move(l));
    return lines_;
  }
  void Forget() {
    QuassetCaptureTake();
    lines_.clear();
  }
  // Written lines whose text contains part (and, when level > 0, of that level).
  std::vector<QuassetLine> Find(const std::wstring& part, int level = 0) {
    std::vector<QuassetLine> out;
    for (const auto& l : Lines()) {
      if (l.kind == QuassetLineKind::Write && l.text.find(part) != std::wstring::npos &&
          (level == 0 || l.level == level)) {
        out.push_back(l);
      }
    }
    return out;
  }
  size_t Count(const std::wstring& part, int level = 0) { return Find(part, level).size(); }
  // Entry-point records written with this name.
  size_t EntryPoints(const std::wstring& name) {
    size_t n = 0;
    for (const auto& l : Lines()) {
      if (l.kind == QuassetLineKind::EntryPoint && l.text == name) ++n;
    }
    return n;
  }
  std::string Dump() {
    std::string s;
    for (const auto& l : Lines()) {
      if (l.kind == QuassetLineKind::Write) s += l.formatted + "\n";
    }
    return s;
  }

 private:
  std::vector<QuassetLine> lines_;
};

constexpr int kLevelError = 4;
constexpr int kLevelTrace = 6;

}  // namespace sourcetest
