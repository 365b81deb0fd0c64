// The atom tree: every structure of a movie file is a tree of atoms, and an
// atom's size is that of what it writes.
#include "mux/Atom.h"

#include <algorithm>
#include <cstring>

#include "win/format.h"
#include "win/text.h"

namespace vlx::mp4 {

std::string Utf8(std::wstring_view text) { return vlx::text::ToUtf8(text); }

std::string Utf8Prefix(std::string_view utf8, size_t maxBytes) {
  return std::string(utf8.substr(0, vlx::Utf8CutPoint(utf8, maxBytes)));
}

namespace {
DebugTextSink g_debugSink = nullptr;
}

void SetDebugTextSink(DebugTextSink sink) { g_debugSink = sink; }

void DebugText(const std::wstring& text) {
  if (g_debugSink != nullptr) g_debugSink(text);
}

BaseAtom::BaseAtom(std::string_view type) : m_type(type) {}

uint64_t BaseAtom::WriteHeader(uint64_t position, uint8_t* buffer) {
  WriteFixedText(position + 4, m_type, 4, buffer);
  return 8;
}

uint64_t BaseAtom::HeaderSizeFor(uint64_t content) const { return content >= kLargeBodyThreshold ? 16 : 8; }

uint64_t BaseAtom::GetHeaderSize() const { return HeaderSizeFor(ContentSize()); }

uint64_t BaseAtom::GetSize() const {
  const uint64_t content = ContentSize();
  return content + HeaderSizeFor(content);
}

uint64_t BaseAtom::Write(uint64_t position, uint8_t* buffer) {
  // The large form is chosen from the whole content, so a container that
  // grows past 4 GiB stays readable too.
  const bool large = HeaderSizeFor(ContentSize()) == 16;
  if (large) WriteUInt(position, 1, 4, buffer);
  WriteHeader(position, buffer);
  const uint64_t header = large ? 16 : 8;
  const uint64_t body = WriteBody(position + header, buffer);
  const uint64_t children = WriteChildren(position + header + body, buffer);
  const uint64_t total = header + body + children;
  if (large) {
    WriteUInt(position + 8, total, 8, buffer);
  } else {
    WriteUInt(position, total, 4, buffer);
  }
  return total;
}

uint64_t BaseAtom::WriteUInt(uint64_t position, uint64_t value, int width, uint8_t* buffer) {
  if (width < 1 || width > 8) return 0;
  for (int i = 0; i < width; ++i) {
    buffer[position + i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
  }
  return static_cast<uint64_t>(width);
}

uint64_t BaseAtom::WriteText(uint64_t position, std::string_view utf8, uint8_t* buffer) {
  if (!utf8.empty()) std::memcpy(buffer + position, utf8.data(), utf8.size());
  return utf8.size();
}

uint64_t BaseAtom::WriteFixedText(uint64_t position, std::string_view utf8, uint64_t width, uint8_t* buffer) {
  const uint64_t n = std::min<uint64_t>(utf8.size(), width);
  WriteText(position, utf8.substr(0, n), buffer);
  std::memset(buffer + position + n, 0, width - n);
  return width;
}

uint64_t BaseAtom::WriteCountedText(uint64_t position, std::string_view utf8, uint8_t* buffer) {
  const std::string text = Utf8Prefix(utf8, 255);
  buffer[position] = static_cast<uint8_t>(text.size());
  return 1 + WriteText(position + 1, text, buffer);
}

uint64_t BaseAtom::WriteCountedTextField(uint64_t position, std::string_view utf8, uint64_t width, uint8_t* buffer) {
  if (width == 0) return 0;
  const std::string text = Utf8Prefix(utf8, std::min<uint64_t>(width - 1, 255));
  buffer[position] = static_cast<uint8_t>(text.size());
  WriteText(position + 1, text, buffer);
  std::memset(buffer + position + 1 + text.size(), 0, width - 1 - text.size());
  return width;
}

uint64_t BaseAtom::WriteVersionFlags(uint64_t position, uint8_t version, uint32_t flags, uint8_t* buffer) {
  WriteUInt(position, version, 1, buffer);
  WriteUInt(position + 1, flags, 3, buffer);
  return 4;
}

uint64_t ContainerBaseAtom::WriteChildren(uint64_t position, uint8_t* buffer) {
  uint64_t total = 0;
  for (auto& child : m_children) total += child->Write(position + total, buffer);
  return total;
}

uint64_t ContainerBaseAtom::ContentSize() const {
  uint64_t total = m_bodySize;
  for (const auto& child : m_children) total += child->GetSize();
  return total;
}

BaseAtom* ContainerBaseAtom::AddChild(std::unique_ptr<BaseAtom> atom) {
  if (!atom) return nullptr;
  m_children.push_back(std::move(atom));
  return m_children.back().get();
}

std::unique_ptr<BaseAtom> ContainerBaseAtom::RemoveChild(BaseAtom* atom) {
  if (atom == nullptr) return nullptr;
  for (size_t i = 0; i < m_children.size(); ++i) {
    if (m_children[i].get() != atom) continue;
    std::unique_ptr<BaseAtom> out = std::move(m_children[i]);
    m_children.erase(m_children.begin() + static_cast<std::ptrdiff_t>(i));
    if (m_cursor != kNoCursor && m_cursor > i) --m_cursor;
    if (m_cursor != kNoCursor && m_cursor >= m_children.size()) m_cursor = kNoCursor;
    return out;
  }
  return nullptr;
}

BaseAtom* ContainerBaseAtom::FindChild(std::string_view type) const {
  for (const auto& child : m_children) {
    if (child->GetType() == type) return child.get();
  }
  return nullptr;
}

BaseAtom* ContainerBaseAtom::FindNextChild(std::string_view type) {
  for (size_t i = m_cursor == kNoCursor ? 0 : m_cursor; i < m_children.size(); ++i) {
    if (m_children[i]->GetType() == type) {
      m_cursor = i + 1 < m_children.size() ? i + 1 : kNoCursor;
      return m_children[i].get();
    }
  }
  m_cursor = kNoCursor;
  return nullptr;
}

}  // namespace vlx::mp4
