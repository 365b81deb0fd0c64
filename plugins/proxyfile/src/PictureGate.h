// The clip's audio and timecode keep step with its pictures. A request of
// those streams goes to its source once the video source has delivered the
// picture of its frame (or a later one: a single frame missing mid-clip
// leaves the sound whole); until then the gate keeps it, and the framework
// has it back with its completion. When the clip ends, what still waits lies
// past the clip's last picture (the pictures stopped: the channel host, its
// engine or its client went): it is completed as not recorded, so the file's
// sound and timecode end with its pictures.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "vlx/FrameworkRecords.h"
#include "win/types.h"

namespace kestiva {

// Where the video source stands, in frames counted from its first request.
struct PictureProgress {
  ULONG through = 0;  // one past the last frame delivered
  ULONG givenUp = 0;  // frames that never came
  ULONG asked = 0;    // frames requested
};

class CPictureGate {
 public:
  using Pass = std::function<void(FrameRequest*)>;
  using Progress = std::function<PictureProgress()>;

  CPictureGate(Progress progress, Pass pass) : progress_(std::move(progress)), pass_(std::move(pass)) {}

  // The video source counts its frames from its first request's.
  void VideoRequested(uint32_t field);
  // An audio or timecode request: it waits behind those before it until its
  // picture is there; what may pass then is handed on, on this thread.
  void Take(FrameRequest* request);
  // Hands on what may pass now. Without `wait` it leaves that to a thread
  // already handing on.
  void PassReady(bool wait);
  // The clip's streams of `esClass` end: what may pass is handed on, and
  // what waits for a picture that did not come is completed with
  // `notRecorded`. Returns how many were not recorded.
  size_t Finish(vlx::fw::EsClass esClass, HRESULT notRecorded);
  // Every request still kept, whatever its stream (the clip is destroyed).
  size_t Abandon(HRESULT notRecorded);
  PictureProgress Where() const { return progress_(); }
  // The video frame of a field, counted as the video source counts.
  std::optional<uint32_t> FrameOf(uint32_t field) const;

 private:
  struct Kept {
    FrameRequest* request;
    vlx::fw::EsClass esClass;
    uint32_t field;
  };
  // The front request when its picture is there (taken out); nullptr otherwise.
  FrameRequest* TakeReady(ULONG through);

  Progress progress_;
  Pass pass_;
  std::mutex keptLock_;
  std::deque<Kept> kept_;
  std::optional<uint32_t> baseFrame_;
  std::mutex passLock_;  // one thread hands on at a time, in order
};

}  // namespace kestiva
