// The movie header atoms, times in each track's own time scale.
#include "mux/MovieAtoms.h"

#include <cstring>

namespace vlx::mp4 {

Ftyp::Ftyp(std::string major, uint32_t minor, std::vector<std::string> compatible)
    : BaseAtom("ftyp"), m_major(std::move(major)), m_minor(minor), m_compatible(std::move(compatible)) {
  m_bodySize = 8 + 4 * m_compatible.size();
}

uint64_t Ftyp::WriteBody(uint64_t position, uint8_t* buffer) {
  uint64_t p = position;
  p += WriteFixedText(p, m_major, 4, buffer);
  p += WriteUInt(p, m_minor, 4, buffer);
  for (const auto& brand : m_compatible) p += WriteFixedText(p, brand, 4, buffer);
  return p - position;
}

HdAtom::HdAtom(std::string_view type, uint64_t bodyV0, uint64_t bodyV1)
    : BaseAtom(type), m_bodyV0(bodyV0), m_bodyV1(bodyV1) {
  m_bodySize = bodyV0;
}

uint8_t HdAtom::GetVersion() const {
  constexpr uint64_t k32 = 0xFFFFFFFFull;
  return (m_duration > k32 || m_creationTime > k32 || m_modificationTime > k32) ? 1 : 0;
}

void HdAtom::UpdateBodySize() { m_bodySize = GetVersion() == 1 ? m_bodyV1 : m_bodyV0; }

void HdAtom::SetDuration(uint64_t duration) {
  m_duration = duration;
  UpdateBodySize();
}

void HdAtom::SetCreationTime(uint64_t t) {
  m_creationTime = t;
  UpdateBodySize();
}

void HdAtom::SetModificationTime(uint64_t t) {
  m_modificationTime = t;
  UpdateBodySize();
}

uint64_t HdAtom::WriteBody(uint64_t position, uint8_t* buffer) {
  const uint8_t version = GetVersion();
  const int width = version == 1 ? 8 : 4;
  uint64_t p = position;
  p += WriteVersionFlags(p, version, m_flags, buffer);
  p += WriteUInt(p, m_creationTime, width, buffer);
  p += WriteUInt(p, m_modificationTime, width, buffer);
  p += WriteBeforeDuration(p, buffer);
  m_durationOffset = p;
  p += WriteUInt(p, m_duration, width, buffer);
  p += WriteTail(p, buffer);
  return p - position;
}

uint64_t WriteUnityMatrix(uint64_t position, uint8_t* buffer) {
  static const uint32_t kMatrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
  for (int i = 0; i < 9; ++i) BaseAtom::WriteUInt(position + 4 * i, kMatrix[i], 4, buffer);
  return 36;
}

uint64_t Mvhd::WriteBeforeDuration(uint64_t position, uint8_t* buffer) {
  return WriteUInt(position, m_timeScale, 4, buffer);
}

uint64_t Mvhd::WriteTail(uint64_t position, uint8_t* buffer) {
  uint64_t p = position;
  p += WriteUInt(p, 0x00010000, 4, buffer);  // preferred rate
  p += WriteUInt(p, 0x0100, 2, buffer);      // preferred volume
  std::memset(buffer + p, 0, 10);            // reserved
  p += 10;
  p += WriteUnityMatrix(p, buffer);
  std::memset(buffer + p, 0, 24);  // preview, poster, selection, current time
  p += 24;
  p += WriteUInt(p, static_cast<uint64_t>(m_trackId) + 1, 4, buffer);  // next track ID
  return p - position;
}

uint64_t Tkhd::WriteBeforeDuration(uint64_t position, uint8_t* buffer) {
  WriteUInt(position, m_trackId, 4, buffer);
  WriteUInt(position + 4, 0, 4, buffer);
  return 8;
}

uint64_t Tkhd::WriteTail(uint64_t position, uint8_t* buffer) {
  uint64_t p = position;
  std::memset(buffer + p, 0, 12);  // reserved, layer, alternate group
  p += 12;
  p += WriteUInt(p, static_cast<uint64_t>(m_volume) << 8, 2, buffer);
  p += WriteUInt(p, 0, 2, buffer);
  p += WriteUnityMatrix(p, buffer);
  p += WriteUInt(p, static_cast<uint64_t>(m_width) << 16, 4, buffer);
  p += WriteUInt(p, static_cast<uint64_t>(m_height) << 16, 4, buffer);
  return p - position;
}

uint64_t Mdhd::WriteBeforeDuration(uint64_t position, uint8_t* buffer) {
  return WriteUInt(position, m_timeScale, 4, buffer);
}

uint64_t Mdhd::WriteTail(uint64_t position, uint8_t* buffer) {
  WriteUInt(position, m_language, 2, buffer);
  WriteUInt(position + 2, 0, 2, buffer);  // quality
  return 4;
}

Hdlr::Hdlr(int role, bool isMp4)
    : BaseAtom("hdlr"),
      m_role(role),
      m_isMp4(isMp4),
      m_componentType(isMp4 ? "" : "mhlr"),
      m_subtype("vide"),
      m_manufacturer(isMp4 ? "" : "appl") {
  m_bodySize = 24;
}

void Hdlr::SetHandlerType(int kind) {
  struct Row {
    const char* mp4Subtype;
    const char* mp4Name;
    const char* qtSubtype;
    const char* qtName;
    uint32_t qtMask;
  };
  static const Row kRows[] = {
      {"alis", "Apple Alias Data Handler", "alis", "Apple Alias Data Handler", 0x1002E},
      {"vide", "Marquent Video Handler", "vide", "Apple Video Media Handler", 0x10023},
      {"soun", "Marquent Sound Handler", "soun", "Apple Sound Media Handler", 0x10021},
      {"hint", "Marquent Time Code Handler", "tmcd", "Apple Time Code Media Handler", 0x101D2},
      {"meta", "Marquent Proxy XML Metadata Handler", "alis", "Apple Alias Data Handler", 0x1002E},
  };
  const bool isAlias = kind <= 0 || kind > 4 || (kind == kHandlerMetadata && !m_isMp4);
  const Row& row = kRows[isAlias ? 0 : kind];
  m_subtype = m_isMp4 ? row.mp4Subtype : row.qtSubtype;
  m_name = Utf8Prefix(m_isMp4 ? row.mp4Name : row.qtName, 255);
  m_componentFlags = 0;
  m_flagsMask = m_isMp4 ? 0 : row.qtMask;
  if (isAlias) {
    m_componentType = "dhlr";
    m_componentFlags = 1;
    m_flagsMask = 0x1002E;
  }
  m_bodySize = 24 + m_name.size() + 1;
}

uint64_t Hdlr::WriteBody(uint64_t position, uint8_t* buffer) {
  uint64_t p = position;
  p += WriteVersionFlags(p, 0, 0, buffer);
  p += WriteFixedText(p, m_componentType, 4, buffer);
  p += WriteFixedText(p, m_subtype, 4, buffer);
  p += WriteFixedText(p, m_manufacturer, 4, buffer);
  p += WriteUInt(p, m_componentFlags, 4, buffer);
  p += WriteUInt(p, m_flagsMask, 4, buffer);
  if (m_isMp4) {
    // ISO form: the name as a terminated string (readers show a length byte as a character).
    p += WriteText(p, m_name, buffer);
    p += WriteUInt(p, 0, 1, buffer);
  } else {
    p += WriteCountedText(p, m_name, buffer);
  }
  return p - position;
}

Vmhd::Vmhd(bool isMp4) : BaseAtom("vmhd"), m_mode(isMp4 ? 0 : 0x0040), m_opcolor(isMp4 ? 0 : 0x8000) {
  m_bodySize = 12;
}

uint64_t Vmhd::WriteBody(uint64_t position, uint8_t* buffer) {
  uint64_t p = position;
  p += WriteVersionFlags(p, 0, 1, buffer);
  p += WriteUInt(p, m_mode, 2, buffer);
  for (int i = 0; i < 3; ++i) p += WriteUInt(p, m_opcolor, 2, buffer);
  return p - position;
}

uint64_t Smhd::WriteBody(uint64_t position, uint8_t* buffer) {
  WriteVersionFlags(position, 0, 0, buffer);
  WriteUInt(position + 4, 0, 4, buffer);  // balance, reserved
  return 8;
}

uint64_t Nmhd::WriteBody(uint64_t position, uint8_t* buffer) { return WriteVersionFlags(position, 0, 0, buffer); }

uint64_t Meta::WriteBody(uint64_t position, uint8_t* buffer) { return WriteVersionFlags(position, 0, 0, buffer); }

uint64_t Dref::WriteBody(uint64_t position, uint8_t* buffer) {
  WriteVersionFlags(position, 0, 0, buffer);
  WriteUInt(position + 4, m_entries, 4, buffer);
  return 8;
}

BaseAtom* Dref::AddChild(std::unique_ptr<BaseAtom> atom) {
  BaseAtom* added = ContainerBaseAtom::AddChild(std::move(atom));
  if (added != nullptr) ++m_entries;
  return added;
}

uint64_t Url::WriteBody(uint64_t position, uint8_t* buffer) { return WriteVersionFlags(position, 0, 1, buffer); }

uint64_t Mehd::WriteBody(uint64_t position, uint8_t* buffer) {
  WriteVersionFlags(position, 1, 0, buffer);
  m_durationOffset = position + 4;
  WriteUInt(position + 4, m_duration, 8, buffer);
  return 12;
}

uint64_t Trex::WriteBody(uint64_t position, uint8_t* buffer) {
  uint64_t p = position;
  p += WriteVersionFlags(p, 0, 0, buffer);
  p += WriteUInt(p, m_trackId, 4, buffer);
  p += WriteUInt(p, 1, 4, buffer);  // sample description index
  p += WriteUInt(p, m_duration, 4, buffer);
  p += WriteUInt(p, m_size, 4, buffer);
  p += WriteUInt(p, m_flags, 4, buffer);
  return p - position;
}

void Xml::SetText(std::wstring_view text) {
  m_text = Utf8(text);
  m_bodySize = 4 + m_text.size();
}

uint64_t Xml::WriteBody(uint64_t position, uint8_t* buffer) {
  WriteVersionFlags(position, 0, 0, buffer);
  return 4 + WriteText(position + 4, m_text, buffer);
}

}  // namespace vlx::mp4
