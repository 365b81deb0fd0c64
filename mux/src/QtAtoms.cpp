// Atoms only QuickTime movies write: user data, edit lists, the timecode media
// header.
#include "mux/QtAtoms.h"

namespace vlx::mp4 {

UdtaStrAtom::UdtaStrAtom(std::string_view type, std::wstring_view text) : BaseAtom(type), m_text(Utf8Prefix(Utf8(text), 0xFFFF)) {
  m_bodySize = 4 + m_text.size();
}

uint64_t UdtaStrAtom::WriteBody(uint64_t position, uint8_t* buffer) {
  WriteUInt(position, m_text.size(), 2, buffer);
  WriteUInt(position + 2, 0, 2, buffer);
  return 4 + WriteText(position + 4, m_text, buffer);
}

bool Elst::Large() const {
  for (const auto& [duration, mediaTime] : m_entries) {
    if (duration > 0xFFFFFFFFull || mediaTime > 0x7FFFFFFFull) return true;
  }
  return false;
}

void Elst::UpdateBodySize() { m_bodySize = 8 + m_entries.size() * (Large() ? 20 : 12); }

void Elst::AddEntry(uint64_t duration, uint64_t mediaTime) {
  m_entries.emplace_back(duration, mediaTime);
  UpdateBodySize();
}

uint64_t Elst::WriteBody(uint64_t position, uint8_t* buffer) {
  const bool large = Large();
  const int width = large ? 8 : 4;
  uint64_t p = position;
  p += WriteVersionFlags(p, large ? 1 : 0, 0, buffer);
  p += WriteUInt(p, m_entries.size(), 4, buffer);
  for (const auto& [duration, mediaTime] : m_entries) {
    p += WriteUInt(p, duration, width, buffer);
    p += WriteUInt(p, mediaTime, width, buffer);
    p += WriteUInt(p, 0x00010000, 4, buffer);
  }
  return p - position;
}

uint64_t Gmin::WriteBody(uint64_t position, uint8_t* buffer) {
  uint64_t p = position;
  p += WriteVersionFlags(p, 0, 0, buffer);
  p += WriteUInt(p, 0x0040, 2, buffer);
  for (int i = 0; i < 3; ++i) p += WriteUInt(p, 0x8000, 2, buffer);
  p += WriteUInt(p, 0, 2, buffer);  // balance
  p += WriteUInt(p, 0, 2, buffer);  // reserved
  return p - position;
}

namespace {
constexpr std::string_view kTimecodeFont = "Lucida Grande";
}

Tmci::Tmci() : BaseAtom("tcmi") { m_bodySize = 4 + 20 + 1 + kTimecodeFont.size(); }

uint64_t Tmci::WriteBody(uint64_t position, uint8_t* buffer) {
  uint64_t p = position;
  p += WriteVersionFlags(p, 0, 0, buffer);
  p += WriteUInt(p, 0, 2, buffer);   // text font
  p += WriteUInt(p, 0, 2, buffer);   // text face
  p += WriteUInt(p, 12, 2, buffer);  // text size
  p += WriteUInt(p, 0, 2, buffer);   // reserved
  for (int i = 0; i < 3; ++i) p += WriteUInt(p, 0, 2, buffer);
  for (int i = 0; i < 3; ++i) p += WriteUInt(p, 0xFFFF, 2, buffer);
  p += WriteCountedText(p, kTimecodeFont, buffer);
  return p - position;
}

Alis::Alis() : BaseAtom("alis") { m_bodySize = 4; }

Alis::Alis(std::vector<uint8_t> record) : BaseAtom("alis"), m_record(std::move(record)) { m_bodySize = 4 + m_record.size(); }

uint64_t Alis::WriteBody(uint64_t position, uint8_t* buffer) {
  WriteVersionFlags(position, 0, m_record.empty() ? 1 : 0, buffer);
  return 4 + WriteText(position + 4, std::string_view(reinterpret_cast<const char*>(m_record.data()), m_record.size()), buffer);
}

uint64_t TerminatorAtom::WriteHeader(uint64_t position, uint8_t* buffer) {
  WriteUInt(position + 4, 0, 4, buffer);
  return 8;
}

uint64_t IodsAtom::WriteBody(uint64_t position, uint8_t* buffer) {
  uint64_t p = position;
  p += WriteVersionFlags(p, 0, 0, buffer);
  p += WriteUInt(p, 0x10, 1, buffer);  // MP4_IOD_Tag
  p += WriteUInt(p, 7, 1, buffer);
  p += WriteUInt(p, 0x004F, 2, buffer);
  for (uint8_t level : {0xFF, 0xFF, 0x28, 0x15, 0xFF}) p += WriteUInt(p, level, 1, buffer);
  return p - position;
}

}  // namespace vlx::mp4
