// vlx-scm's message format: every count and length is checked against what
// arrived before it is used, and a message ends exactly after its last field.
#include "scmwire.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "vlx/machinepeer.h"

namespace vlx::svc::wire {
namespace {

constexpr uint8_t kDword = 1;
constexpr uint8_t kText = 2;

void PutU32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  bool U8(uint8_t* v) {
    if (n_ - at_ < 1) return false;
    *v = p_[at_++];
    return true;
  }
  bool U32(uint32_t* v) {
    if (n_ - at_ < 4) return false;
    *v = static_cast<uint32_t>(p_[at_]) | static_cast<uint32_t>(p_[at_ + 1]) << 8 |
         static_cast<uint32_t>(p_[at_ + 2]) << 16 | static_cast<uint32_t>(p_[at_ + 3]) << 24;
    at_ += 4;
    return true;
  }
  bool Bytes(size_t len, std::string* out) {
    if (n_ - at_ < len) return false;
    out->assign(reinterpret_cast<const char*>(p_ + at_), len);
    at_ += len;
    return true;
  }
  bool AtEnd() const { return at_ == n_; }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t at_ = 0;
};

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool ValidUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (s.size() - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace

bool Message::Dword(size_t i, DWORD* value) const {
  if (i >= fields.size() || !std::holds_alternative<DWORD>(fields[i])) return false;
  *value = std::get<DWORD>(fields[i]);
  return true;
}

bool Message::Text(size_t i, std::string* value) const {
  if (i >= fields.size() || !std::holds_alternative<std::string>(fields[i])) return false;
  *value = std::get<std::string>(fields[i]);
  return true;
}

std::string Encode(const Message& message) {
  if (message.fields.size() > kMaxFields) return {};
  std::string out;
  PutU32(&out, message.code);
  PutU32(&out, static_cast<uint32_t>(message.fields.size()));
  for (const Field& f : message.fields) {
    if (const DWORD* d = std::get_if<DWORD>(&f)) {
      out.push_back(static_cast<char>(kDword));
      PutU32(&out, *d);
    } else {
      const std::string& t = std::get<std::string>(f);
      if (t.size() > kMaxMessage || t.find('\0') != std::string::npos) return {};
      out.push_back(static_cast<char>(kText));
      PutU32(&out, static_cast<uint32_t>(t.size()));
      out += t;
    }
    if (out.size() > kMaxMessage) return {};
  }
  return out;
}

bool Decode(const void* data, size_t size, Message* message, std::string* why) {
  if (size > kMaxMessage) {
    *why = "message of " + std::to_string(size) + " bytes passes the limit";
    return false;
  }
  Reader r(static_cast<const uint8_t*>(data), size);
  Message m;
  uint32_t count = 0;
  if (!r.U32(&m.code) || !r.U32(&count)) {
    *why = "message shorter than its header";
    return false;
  }
  if (count > kMaxFields) {
    *why = "field count " + std::to_string(count) + " passes the limit";
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t kind = 0;
    if (!r.U8(&kind)) {
      *why = "field " + std::to_string(i) + " missing";
      return false;
    }
    if (kind == kDword) {
      uint32_t v = 0;
      if (!r.U32(&v)) {
        *why = "field " + std::to_string(i) + " cut short";
        return false;
      }
      m.fields.emplace_back(static_cast<DWORD>(v));
    } else if (kind == kText) {
      uint32_t len = 0;
      std::string text;
      if (!r.U32(&len) || !r.Bytes(len, &text)) {
        *why = "field " + std::to_string(i) + " longer than the message";
        return false;
      }
      if (text.find('\0') != std::string::npos || !ValidUtf8(text)) {
        *why = "field " + std::to_string(i) + " is not UTF-8 text";
        return false;
      }
      m.fields.emplace_back(std::move(text));
    } else {
      *why = "field " + std::to_string(i) + " of unknown kind " + std::to_string(kind);
      return false;
    }
  }
  if (!r.AtEnd()) {
    *why = "bytes after the last field";
    return false;
  }
  *message = std::move(m);
  return true;
}

int Connect(const std::string& path) {
  return vlx::machine::ConnectWithin(path, SOCK_SEQPACKET, kConnectPatience);
}

int ConnectToManager(const std::string& path, ucred* manager, std::string* why) {
  // Our own user's, root's, or (in group mode, for a member) the machine
  // folder owner's, whose registry it runs.
  return vlx::machine::ConnectTrusted(path, SOCK_SEQPACKET, vlx::machine::Trusted::kThisUserRootOrOwner,
                                      kConnectPatience, manager, why);
}

}  // namespace vlx::svc::wire
