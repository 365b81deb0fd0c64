// Who serves a channel. One channel object at a time: the object that starts
// a channel holds an exclusive lock on the channel's lock file in the
// machine's runtime folder until it stops it. The lock belongs to the open
// file, so two objects of one host process exclude each other exactly as two
// host processes do, and a host that dies lets its channels go at once.
// The file holds the serving process's id on its first line and the state of
// the channel's frame-report link on its second.
#pragma once

#include <string>
#include <sys/types.h>

namespace tarvex {

class CChannelClaim {
 public:
  CChannelClaim() = default;
  ~CChannelClaim() { Release(); }
  CChannelClaim(const CChannelClaim&) = delete;
  CChannelClaim& operator=(const CChannelClaim&) = delete;

  enum class Outcome { Claimed, Busy, Failed };
  // Claims channel (1 to 4) for this object. Busy: another object serves it;
  // *holder is then the process that does (0 when unknown). Failed: the lock
  // file cannot be used; *why says why.
  Outcome Claim(int channel, pid_t* holder, std::string* why);
  // Lets the channel go (nothing when none is held).
  void Release();
  // The lock file's second line, for clients that watch the channel
  // (vlx-channel): the state of the channel's link to the media engine.
  void SetStatus(const std::string& status);
  static std::string LockPath(int channel);
  int Channel() const { return m_channel; }

  // Whether channel is free: nobody holds it. Takes and gives back the lock,
  // so a channel that is free now may be claimed by someone else just after.
  static bool IsFree(int channel);

 private:
  int m_fd = -1;
  int m_channel = 0;
};

}  // namespace tarvex
