// The clip's audio and timecode keep step with its pictures (PictureGate.h).
#include "PictureGate.h"

namespace kestiva {

void CPictureGate::VideoRequested(uint32_t field) {
  std::lock_guard<std::mutex> guard(keptLock_);
  if (!baseFrame_) baseFrame_ = field / 2;
}

std::optional<uint32_t> CPictureGate::FrameOf(uint32_t field) const {
  if (!baseFrame_) return std::nullopt;
  return field / 2 < *baseFrame_ ? 0 : field / 2 - *baseFrame_;
}

void CPictureGate::Take(FrameRequest* request) {
  {
    std::lock_guard<std::mutex> guard(keptLock_);
    kept_.push_back({request, vlx::fw::ClassifyEsType(request->type), request->field});
  }
  PassReady(true);
}

FrameRequest* CPictureGate::TakeReady(ULONG through) {
  std::lock_guard<std::mutex> guard(keptLock_);
  if (kept_.empty() || !baseFrame_) return nullptr;
  const std::optional<uint32_t> frame = FrameOf(kept_.front().field);
  if (!frame || *frame >= through) return nullptr;
  FrameRequest* request = kept_.front().request;
  kept_.pop_front();
  return request;
}

void CPictureGate::PassReady(bool wait) {
  for (;;) {
    std::unique_lock<std::mutex> passing(passLock_, std::defer_lock);
    if (wait) {
      passing.lock();
    } else if (!passing.try_lock()) {
      return;  // the thread handing on takes what became ready
    }
    while (FrameRequest* request = TakeReady(Where().through)) pass_(request);
    passing.unlock();
    // A request kept while this thread left off may be ready already.
    std::lock_guard<std::mutex> guard(keptLock_);
    const std::optional<uint32_t> frame = kept_.empty() ? std::nullopt : FrameOf(kept_.front().field);
    if (!frame || *frame >= Where().through) return;
    wait = false;
  }
}

size_t CPictureGate::Finish(vlx::fw::EsClass esClass, HRESULT notRecorded) {
  std::lock_guard<std::mutex> passing(passLock_);
  while (FrameRequest* request = TakeReady(Where().through)) pass_(request);
  std::deque<FrameRequest*> dropped;
  {
    std::lock_guard<std::mutex> guard(keptLock_);
    for (auto it = kept_.begin(); it != kept_.end();) {
      if (it->esClass == esClass) {
        dropped.push_back(it->request);
        it = kept_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (FrameRequest* request : dropped) vlx::fw::CompleteFrameRequest(request, notRecorded);
  return dropped.size();
}

size_t CPictureGate::Abandon(HRESULT notRecorded) {
  std::lock_guard<std::mutex> passing(passLock_);
  std::deque<Kept> all;
  {
    std::lock_guard<std::mutex> guard(keptLock_);
    all.swap(kept_);
  }
  for (const Kept& k : all) vlx::fw::CompleteFrameRequest(k.request, notRecorded);
  return all.size();
}

}  // namespace kestiva
